import { compile } from '@intlify/core-base';
import type { MessageCompiler, MessageContext, MessageFunction } from 'vue-i18n';

// Nearly every catalog text is plain, yet vue-i18n runs each one through its
// message parser the first time it is shown; on the start page that parsing
// was a visible part of the first mount. A text without any of the format's
// syntax characters is its own result, so it skips the parser; everything
// else (placeholders, plurals, linked keys) goes the usual way.
const FORMAT_SYNTAX = /[{}@|]/;

// `normalize` (joining a message's parts for the caller's output type) is the
// context's own helper that the stock message functions use; its public type
// leaves it out. The catalog test compares every text with the stock result.
type FormatContext = MessageContext & { normalize(parts: unknown[]): unknown };

export const messageCompiler: MessageCompiler = (message, context) => {
  if (typeof message === 'string' && !FORMAT_SYNTAX.test(message)) {
    const text = message;
    return ((ctx: FormatContext) => (ctx.type === 'text' ? text : ctx.normalize([text]))) as unknown as MessageFunction;
  }
  return compile(message, context);
};
