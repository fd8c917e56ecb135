// Entry of the page a browser loads from the browser-access service: the
// desktop's own front-end, booted against the main window over HTTP.
import '@quasar/extras/material-icons/material-icons.css';
import 'quasar/dist/quasar.css';
import laterQuasarCss from 'quasar-later.css?url';
import './styles/palettes.css';
import './styles/global.css';
import './styles/app.css';
import { bootstrapDesktop, tokenFragment } from './browserAccess/wire/client';
import { insertLaterStyles } from './boot/laterStyles';

const BOOT_FAILURE_TEXT = '无法连接上位机，请在上位机中重新打开浏览器访问。';

/** The first page to show: the desktop's page when opened at the root, and only app pages. */
export function firstRoute(pagePath: string, desktopRoute: string): string {
  const wanted = pagePath === '/' || pagePath === '/browser.html' ? desktopRoute : pagePath;
  return wanted.startsWith('/desktop/') || wanted === '/home' ? wanted : '/home';
}

async function boot(): Promise<void> {
  // This page has no start screen to hurry: the whole stylesheet comes before the app.
  insertLaterStyles(laterQuasarCss);
  const data = await bootstrapDesktop();
  // Before any module that reads them is loaded.
  localStorage.setItem('app_lang', data.language);
  localStorage.setItem('app_theme', data.theme);
  localStorage.setItem('desktop_classic_config_ui', data.classic ? '1' : '0');
  localStorage.setItem('startup_animation_done', 'true');

  const [
    { createApp },
    { createPinia },
    { installQuasar },
    { default: App },
    { default: router },
    i18nModule,
    { initTheme },
    { logger },
    { hoverSlideDirective },
    { registerPrivateProtocolMessages },
    { usePlatformStore },
    { startDesktopStateSync },
  ] = await Promise.all([
    import('vue'),
    import('pinia'),
    import('./boot/installQuasar'),
    import('./App.vue'),
    import('./router'),
    import('./i18n'),
    import('./theme/theme'),
    import('./logger'),
    import('./theme/hoverSlide'),
    import('./tools/privateProtocol/messages'),
    import('./stores/platform'),
    import('./stores/runtimeStore'),
  ]);

  document.documentElement.classList.add('platform-desktop');
  document.body.classList.add('platform-desktop');
  const fragment = tokenFragment();
  router.beforeEach((to) =>
    to.hash === fragment ? true : { path: to.path, query: to.query, hash: fragment, replace: true },
  );

  const i18n = i18nModule.default;
  registerPrivateProtocolMessages(i18n);
  const pinia = createPinia();
  const app = createApp(App);
  initTheme();
  installQuasar(app);
  app.use(pinia);
  app.use(i18n);
  app.directive('hover-slide', hoverSlideDirective);
  app.use(logger);
  app.use(router);

  const query = Object.fromEntries(new URLSearchParams(location.search));
  await router.replace({ path: firstRoute(location.pathname, data.route), query, hash: fragment });
  await usePlatformStore(pinia).initHostPlatform();
  app.mount('#app');
  const stop = startDesktopStateSync();
  window.addEventListener('unload', stop);
}

if (typeof document !== 'undefined' && document.getElementById('app')) {
  boot().catch((err) => {
    const el = document.getElementById('app');
    if (!el) return;
    el.className = 'app-panel q-pa-md';
    el.textContent = `${BOOT_FAILURE_TEXT}${String(err)}`;
  });
}
