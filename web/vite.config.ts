import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { quasar, transformAssetUrls } from '@quasar/vite-plugin';
import { fileURLToPath, URL } from 'node:url';
import { korvanstepHarnessFiles } from './src/automation/harness/vitePlugin';
import { preloadStartFonts } from './src/boot/preloadFonts';
import { quasarStartCss } from './src/boot/quasarCss';

export default defineConfig({
  base: '/',
  plugins: [
    vue({ template: { transformAssetUrls } }),
    quasar(),
    korvanstepHarnessFiles(),
    preloadStartFonts(),
    quasarStartCss(fileURLToPath(new URL('.', import.meta.url))),
  ],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The embedded table is the only way assets reach the web view, so keep
    // file names stable enough to read in logs and deterministic across builds.
    assetsInlineLimit: 0,
    // The desktop web view is Qt WebEngine 6.4 (Chromium 102). Left to the
    // default, the CSS minifier writes media queries in range syntax
    // ("(width>=0)", Chromium 104+), and the web view then drops Quasar's
    // flex column classes (.row > .col) altogether.
    cssTarget: 'chrome102',
    // The start bundle carries all three catalogs by design.
    chunkSizeWarningLimit: 1000,
    rollupOptions: {
      input: {
        // The main window's boot module is named after its role: /assets/main-<hash>.js.
        main: fileURLToPath(new URL('./index.html', import.meta.url)),
        waiting: fileURLToPath(new URL('./waiting.html', import.meta.url)),
        browser: fileURLToPath(new URL('./browser.html', import.meta.url)),
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts', 'emulator/**/*.test.ts'],
    environment: 'node',
    // Worker threads, not processes: the same isolation per file, and on a
    // two-core machine a fifth less time than forking a process per worker.
    pool: 'threads',
    // Hang guards, not timing checks: loading a page's chunk in jsdom or an
    // emulated device's answers take several times longer on a busy
    // two-core machine (the native builds run beside these tests).
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
