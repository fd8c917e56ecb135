// Vite plugin: the start page asks for its icon font at once. Found only when
// the first icon is laid out, the font was fetched after the page's scripts
// had run, and the load event (where the start handshake begins) waited for it.
import type { Plugin } from 'vite';

export function preloadStartFonts(page = 'index.html'): Plugin {
  return {
    name: 'belvarin-preload-start-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        if (!ctx.bundle || !ctx.filename.endsWith(page)) return [];
        return Object.keys(ctx.bundle)
          .filter((file) => file.endsWith('.woff2'))
          .map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: '', href: `/${file}` },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}
