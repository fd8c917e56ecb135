// Splits a confirmation message so that the quoted names in it ("“Factory
// Reset”", "「重启」") can be shown in bold; the marks themselves stay plain.

interface MessagePiece {
  text: string;
  strong: boolean;
}

const QUOTED = /(“)([^”]+)(”)|(「)([^」]+)(」)/g;

export function messagePieces(message: string, emphasis: boolean): MessagePiece[] {
  if (!emphasis) return [{ text: message, strong: false }];
  const pieces: MessagePiece[] = [];
  let at = 0;
  for (const m of message.matchAll(QUOTED)) {
    const [open, inner, close] = m[1] !== undefined ? [m[1], m[2], m[3]] : [m[4], m[5], m[6]];
    const before = message.slice(at, m.index);
    if (before) pieces.push({ text: before, strong: false });
    pieces.push({ text: open, strong: false }, { text: inner, strong: true }, { text: close, strong: false });
    at = (m.index ?? 0) + m[0].length;
  }
  if (pieces.length === 0) return [{ text: message, strong: false }];
  const rest = message.slice(at);
  if (rest) pieces.push({ text: rest, strong: false });
  return pieces;
}
