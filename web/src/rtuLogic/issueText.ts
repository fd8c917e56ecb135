// The text of a compile or generator issue in the language asked for. An issue
// carries its catalog key and parameters; its `message` is the Simplified
// Chinese text, which the exports and tests read. Parameters named in
// `keyParams` are catalog keys themselves (the name of a field), translated
// before they are filled in.
import i18n from '../i18n';
import type { RtuIrIssue } from './compiler';

type Translate = (key: string, params?: Record<string, unknown>) => string;

export function issueText(issue: RtuIrIssue, translate: Translate): string {
  if (!issue.key) return issue.message;
  const params: Record<string, unknown> = { ...issue.params };
  for (const [name, key] of Object.entries(issue.keyParams ?? {})) params[name] = translate(key);
  return translate(issue.key, params);
}

/** The Simplified Chinese text of a key, whatever language the interface shows. */
const zhText: Translate = (key, params) => i18n.global.t(key, params ?? {}, { locale: 'zh' });

/** An issue of catalog text `key`, its message filled in Simplified Chinese. */
export function catalogIssue(level: RtuIrIssue['level'], key: string, params: Record<string, string | number> = {}, keyParams?: Record<string, string>): RtuIrIssue {
  const issue: RtuIrIssue = { level, message: '', key, params };
  if (keyParams) issue.keyParams = keyParams;
  issue.message = issueText(issue, zhText);
  return issue;
}
