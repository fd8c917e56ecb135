import { describe, expect, it } from 'vitest';
import { firstRoute } from './browserMain';

describe('firstRoute', () => {
  it.each([
    ['/', '/desktop/serial', '/desktop/serial'],
    ['/browser.html', '/home', '/home'],
    ['/browser.html', '/settings', '/home'],
    ['/desktop/tools', '/desktop/serial', '/desktop/tools'],
    ['/other', '/desktop/serial', '/home'],
    ['/desktopx', '/desktop/serial', '/home'],
  ])('page %s with desktop route %s opens %s', (page, desktop, want) => {
    expect(firstRoute(page, desktop)).toBe(want);
  });
});
