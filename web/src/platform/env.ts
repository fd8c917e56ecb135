// Fixed at first load: a page never moves between the desktop window and a browser.
const BROWSER_MODE_ATTRIBUTE = 'data-belvarin-browser';

export const isBrowserMode: boolean =
  typeof document !== 'undefined' && !!document.documentElement?.hasAttribute(BROWSER_MODE_ATTRIBUTE);
