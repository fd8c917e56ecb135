import { createApp } from 'vue';
import { createPinia } from 'pinia';
import '@quasar/extras/material-icons/material-icons.css';
import './styles/iconFont.css';
import 'quasar/dist/quasar.css';
import laterQuasarCss from 'quasar-later.css?url';
import './styles/palettes.css';
import './styles/global.css';
import './styles/app.css';

import App from './App.vue';
import i18n from './i18n';
import router from './router';
import { logger } from './logger';
import { initTheme } from './theme/theme';
import { hoverSlideDirective } from './theme/hoverSlide';
import { isBrowserMode } from './platform/env';
import { windowStart } from './platform/host';
import { usePlatformStore } from './stores/platform';
import { restoreWindowSize } from './window/windowSize';
import { registerPrivateProtocolMessages } from './tools/privateProtocol/messages';
import { lockDownPage, startupHandshake } from './boot/handshake';
import { insertLaterStyles } from './boot/laterStyles';
import { installQuasar } from './boot/installQuasar';

const pinia = createPinia();

document.documentElement.classList.add('platform-desktop');
document.body.classList.add('platform-desktop');

function bootDesktop(): void {
  registerPrivateProtocolMessages(i18n);
  const app = createApp(App);
  initTheme();
  installQuasar(app);
  app.use(pinia);
  app.use(i18n);
  app.directive('hover-slide', hoverSlideDirective);
  app.use(logger);
  app.use(router);
  app.mount('#app');

  window.onload = () => {
    insertLaterStyles(laterQuasarCss);
    void startupHandshake({
      restoreWindowSize,
      windowStart,
      initHostPlatform: () => usePlatformStore(pinia).initHostPlatform(),
    });
  };
  lockDownPage(window);
}

if (!isBrowserMode) bootDesktop();
