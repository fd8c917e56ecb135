// Puts a stylesheet that comes after the load event ahead of every sheet the
// page already has, where its rules stood in the stylesheet it was cut from
// (see quasarCss.ts): the sheets already there keep their precedence over it.
export function insertLaterStyles(href: string, doc: Document = document): HTMLLinkElement {
  const link = doc.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  doc.head.insertBefore(link, doc.head.querySelector('link[rel="stylesheet"], style'));
  return link;
}
