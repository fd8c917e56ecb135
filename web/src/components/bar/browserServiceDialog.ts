import type { Component, InjectionKey } from 'vue';

// The browser-access dialog belongs to browserAccess/, which sits above the
// router and the pages; the app hands it down to the menu under this key.
export const BROWSER_SERVICE_DIALOG: InjectionKey<Component> = Symbol('browserServiceDialog');
