import { createI18n } from 'vue-i18n';
import { LANG_KEY, readLocal, writeLocal } from '@/utils/storageKeys';
import { messageCompiler } from './plainTextCompiler';

type MessageTree = { [key: string]: string | MessageTree };

// One folder per language, one file per namespace; the set of languages is the set of folders.
// The catalogs come in as text and go through JSON.parse: V8 reads JSON text
// several times faster than the same data compiled as object literals, and the
// catalogs are a large part of the start bundle.
const files = import.meta.glob<string>('./lang/*/*.json', { eager: true, query: '?raw', import: 'default' });

function collectCatalogs(): { langKeys: string[]; messages: Record<string, MessageTree> } {
  const messages: Record<string, MessageTree> = {};
  const order: string[] = [];
  for (const path of Object.keys(files).sort()) {
    const m = /^\.\/lang\/([^/]+)\/([^/]+)\.json$/.exec(path);
    if (!m) continue;
    const [, code, namespace] = m;
    if (!messages[code]) {
      messages[code] = {};
      order.push(code);
    }
    messages[code][namespace] = JSON.parse(files[path]) as MessageTree;
  }
  return { langKeys: order, messages };
}

const catalogs = collectCatalogs();

export const langKeys: string[] = catalogs.langKeys;
export const messages = catalogs.messages;

export interface NavigatorLanguages {
  language?: string;
  languages?: readonly string[];
}

function mapSystemTag(tag: string): string {
  const lower = tag.toLowerCase();
  if (lower.startsWith('zh')) return /tw|hk|hant/.test(lower) ? 'cht' : 'zh';
  if (lower.startsWith('en')) return 'en';
  return tag;
}

/** The language at start: the stored choice, else the web view's language, else "zh". */
export function chooseStartLanguage(
  stored: string | null,
  nav: NavigatorLanguages | undefined,
  keys: readonly string[] = langKeys,
): string {
  if (stored && keys.includes(stored)) return stored;
  const tag = nav?.language || nav?.languages?.[0];
  if (tag) {
    const mapped = mapSystemTag(tag);
    if (keys.includes(mapped)) return mapped;
  }
  if (keys.includes('zh')) return 'zh';
  return keys[0] ?? 'zh';
}

const startLanguage = chooseStartLanguage(
  readLocal(LANG_KEY),
  typeof navigator !== 'undefined' ? navigator : undefined,
);

const i18n = createI18n({
  legacy: false,
  locale: startLanguage,
  fallbackLocale: 'zh',
  missingWarn: false,
  fallbackWarn: false,
  messageCompiler,
  messages,
});

export default i18n;

export function t(key: string, params?: Record<string, unknown>): string {
  return params ? i18n.global.t(key, params) : i18n.global.t(key);
}

export function setLang(code: string): boolean {
  if (!langKeys.includes(code)) return false;
  (i18n.global.locale as unknown as { value: string }).value = code;
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', code);
  writeLocal(LANG_KEY, code);
  return true;
}

export function currentLang(): string {
  return (i18n.global.locale as unknown as { value: string }).value;
}

/** Adds new branches and replaces leaves at existing paths. */
export function mergeMessageTree(target: MessageTree, source: MessageTree): void {
  for (const [key, value] of Object.entries(source)) {
    if (key === '__proto__' || key === 'constructor' || key === 'prototype') continue;
    const existing = target[key];
    if (typeof value === 'object' && value !== null && typeof existing === 'object' && existing !== null) {
      mergeMessageTree(existing, value);
    } else {
      target[key] = typeof value === 'object' && value !== null ? structuredClone(value) : value;
    }
  }
}

export type { MessageTree };
