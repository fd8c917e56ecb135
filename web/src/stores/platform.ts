import { defineStore } from 'pinia';
import { Platform } from 'quasar';
import { isBrowserMode } from '@/platform/env';
import { browserBootstrap } from '@/platform/browser';
import { hasNativeBridge } from '@/platform/ipc';
import { getHostPlatform, getOsPlatform } from '@/platform/host';
import { logger } from '@/logger';

const PLATFORM_CLASSES = [
  'platform-android',
  'platform-ios',
  'platform-desktop',
  'platform-mobile-web',
  'platform-web',
  'platform-mobile',
];

function classesFor(platform: string): string[] {
  switch (platform) {
    case 'android':
      return ['platform-android', 'platform-mobile'];
    case 'ios':
      return ['platform-ios', 'platform-mobile'];
    case 'mobile_web':
      return ['platform-mobile-web', 'platform-mobile'];
    case 'web':
      return ['platform-web'];
    default:
      return ['platform-desktop'];
  }
}

function detectsMobile(): boolean {
  return !!Platform?.is?.mobile;
}

export const usePlatformStore = defineStore('platform', {
  state: () => ({ currentPlatform: 'web' as string }),
  getters: {
    isMobile: (s) => s.currentPlatform === 'ios' || s.currentPlatform === 'android' || (s.currentPlatform === 'web' && detectsMobile()),
    isIos: (s) => s.currentPlatform === 'ios',
    isAndroid: (s) => s.currentPlatform === 'android',
    isDesktop: (s) => s.currentPlatform !== 'ios' && s.currentPlatform !== 'android',
  },
  actions: {
    async initHostPlatform() {
      // The line in the log names the system underneath when it is not the one the product presents.
      let underneath: string | null = null;
      try {
        if (isBrowserMode) {
          this.currentPlatform = browserBootstrap().platform;
        } else if (hasNativeBridge()) {
          this.currentPlatform = await getHostPlatform();
          underneath = await getOsPlatform().catch(() => null);
        } else if (detectsMobile()) {
          this.currentPlatform = 'mobile_web';
        }
      } catch (err) {
        logger.error('Failed to init platform:', err);
      }
      if (typeof document !== 'undefined') {
        const add = classesFor(this.currentPlatform);
        for (const el of [document.documentElement, document.body]) {
          if (!el) continue;
          el.classList.remove(...PLATFORM_CLASSES);
          el.classList.add(...add);
        }
      }
      if (underneath && underneath !== this.currentPlatform) {
        logger.info('Platform initialized:', this.currentPlatform, `(running on ${underneath})`);
      } else {
        logger.info('Platform initialized:', this.currentPlatform);
      }
    },
  },
});
