// A small Markdown subset for release notes; everything ends up as text nodes.

export type InlineSegment = { type: 'text' | 'strong' | 'em' | 'code'; text: string };

type NoteBlock =
  | { type: 'heading'; level: 1 | 2 | 3; content: InlineSegment[] }
  | { type: 'ul' | 'ol'; items: InlineSegment[][] }
  | { type: 'paragraph'; content: InlineSegment[] };

const INLINE = /`([^`\n]+)`|\*\*([^*\n]+)\*\*|__([^_\n]+)__|\*([^*\n]+)\*|_([^_\n]+)_/g;

export function parseInlineMarkdown(text: string): InlineSegment[] {
  const out: InlineSegment[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > last) out.push({ type: 'text', text: text.slice(last, m.index) });
    if (m[1] !== undefined) out.push({ type: 'code', text: m[1] });
    else if (m[2] !== undefined) out.push({ type: 'strong', text: m[2] });
    else if (m[3] !== undefined) out.push({ type: 'strong', text: m[3] });
    else if (m[4] !== undefined) out.push({ type: 'em', text: m[4] });
    else out.push({ type: 'em', text: m[5] });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ type: 'text', text: text.slice(last) });
  return out;
}

const HEADING = /^(#{1,3})\s+(.+)$/;
const BULLET = /^\s*[-+*]\s+(.+)$/;
const NUMBERED = /^\s*\d+\.\s+(.+)$/;

function listItem(line: string): { kind: 'ul' | 'ol'; text: string } | null {
  let m = BULLET.exec(line);
  if (m) return { kind: 'ul', text: m[1] };
  m = NUMBERED.exec(line);
  if (m) return { kind: 'ol', text: m[1] };
  return null;
}

export function parseReleaseNotes(body: string | null | undefined): NoteBlock[] {
  if (!body) return [];
  const lines = body.split(/\r?\n/).map((l) => l.replace(/\s+$/, ''));
  const blocks: NoteBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) {
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({
        type: 'heading',
        level: heading[1].length as 1 | 2 | 3,
        content: parseInlineMarkdown(heading[2].replace(/^\s+/, '')),
      });
      i++;
      continue;
    }
    const first = listItem(line);
    if (first) {
      const items: InlineSegment[][] = [];
      while (i < lines.length) {
        const item = listItem(lines[i]);
        if (!item || item.kind !== first.kind) break;
        items.push(parseInlineMarkdown(item.text));
        i++;
      }
      blocks.push({ type: first.kind, items });
      continue;
    }
    blocks.push({ type: 'paragraph', content: parseInlineMarkdown(line) });
    i++;
  }
  return blocks;
}
