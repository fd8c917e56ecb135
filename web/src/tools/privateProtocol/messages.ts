// Message set of the private-protocol page. The page's own texts arrive with the
// page; until then the set carries only its title so the merge path is exercised.
import type { I18n } from 'vue-i18n';
import type { MessageTree } from '@/i18n';

export const privateProtocolMessages: Record<'zh' | 'en' | 'cht', MessageTree> = {
  zh: { desktop: { privateProtocol: { title: '私有协议', subtitle: '私有协议调试' } } },
  en: { desktop: { privateProtocol: { title: 'Private Protocol', subtitle: 'Private protocol debugging' } } },
  cht: { desktop: { privateProtocol: { title: '私有協議', subtitle: '私有協議調試' } } },
};

export function registerPrivateProtocolMessages(i18n: I18n): void {
  for (const [code, tree] of Object.entries(privateProtocolMessages)) {
    i18n.global.mergeLocaleMessage(code, tree as never);
  }
}
