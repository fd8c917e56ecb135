// Quasar for both entries (the desktop window and the browser-access page).
// The build turns `from 'quasar'` into per-file imports, so a plugin is one
// instance only when every module imports it this way: a page that installed
// the whole-bundle copy left the per-file Notify every toast uses uninstalled,
// and its first toast threw.
import type { App } from 'vue';
import { Dark, Dialog, Loading, Notify, Quasar } from 'quasar';

export function installQuasar(app: App): void {
  // Quasar's own install would otherwise reset the dark mode initTheme just set.
  app.use(Quasar, { plugins: { Notify, Dialog, Loading }, config: { dark: Dark.isActive } });
}
