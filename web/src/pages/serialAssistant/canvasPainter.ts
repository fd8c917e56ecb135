// Painting the canvas viewer: the records in view, each as a bubble or a row
// with its direction tag, time and gap, its text and hex columns in the
// segments' colours, the selection and the search hits. Free of Vue: the
// viewer hands in what one frame needs.
import { segmentStyle, type ThemeColors } from '@/pages/serialAssistant/assistant';
import {
  CHAR_WIDTH,
  FONT_DATA,
  FONT_DIFF,
  FONT_FAMILY,
  FONT_TAG,
  OVERSCAN,
  recordRuns,
  shownTime,
  TAG_HEIGHT,
  TAG_WIDTH,
  TIME_OFFSET,
  wrapLines,
  type CanvasLayout,
  type Columns,
  type LogRecord,
  type SearchResult,
  type ViewMode,
} from '@/pages/serialAssistant/canvasModel';

interface PaintFrame {
  records: readonly LogRecord[];
  layout: CanvasLayout;
  theme: ThemeColors;
  mode: ViewMode;
  showTime: boolean;
  showHex: boolean;
  showYear: boolean;
  /** Scroll position and height of the view, in CSS pixels. */
  top: number;
  width: number;
  height: number;
  hover: number;
  selection: [number, number] | null;
  /** Search hits by record index, and the one the user is on. */
  hits: ReadonlyMap<number, SearchResult[]>;
  currentHit: SearchResult | null;
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
}

/** Paints the records in view (and a margin around it) onto a cleared canvas. */
export function paintFrame(ctx: CanvasRenderingContext2D, f: PaintFrame): void {
  ctx.clearRect(0, 0, f.width, f.height);
  if (f.records.length === 0 || !f.layout.cols) return;
  const [first, last] = f.layout.visibleRange(f.top - OVERSCAN, f.top + f.height + OVERSCAN);
  const range = f.selection;
  ctx.textBaseline = 'middle';
  for (let i = first; i <= last; i++) {
    const selected = range !== null && i >= range[0] && i <= range[1];
    drawRecord(ctx, f, f.layout.cols, i, f.layout.tops[i] - f.top, f.layout.heights[i], selected);
  }
}

function dirColor(theme: ThemeColors, direction: string): string {
  return direction === 'rx' ? theme.success : direction === 'tx' ? theme.primary : theme.secondary;
}

function drawRecord(
  ctx: CanvasRenderingContext2D,
  f: PaintFrame,
  cols: Columns,
  index: number,
  y: number,
  h: number,
  selected: boolean,
): void {
  const rec = f.records[index];
  const theme = f.theme;
  const width = f.width;
  const bubble = f.mode === 'bubble';
  const pad = bubble ? 7 : 3;
  if (bubble) {
    roundRect(ctx, 4, y + 1, width - 8, h - 3, 8);
    if (selected) {
      ctx.globalAlpha = 0.2;
      ctx.fillStyle = theme.selection;
      ctx.fill();
      ctx.globalAlpha = 1;
    } else {
      ctx.fillStyle = index === f.hover ? theme.hover : theme.bubble;
      ctx.fill();
    }
    ctx.strokeStyle = selected ? theme.primary : theme.border;
    ctx.lineWidth = 1;
    ctx.stroke();
  } else if (selected || index === f.hover) {
    if (selected) ctx.globalAlpha = 0.2;
    ctx.fillStyle = selected ? theme.selection : theme.hover;
    ctx.fillRect(0, y, width, h);
    ctx.globalAlpha = 1;
  }

  const lh = cols.lineHeight;
  const textTop = y + pad;
  const ascii = recordRuns(rec, 'ascii');
  const asciiLines = wrapLines(ascii.text, cols.perLine);
  const hex = f.showHex ? recordRuns(rec, 'hex') : null;
  const hexLines = hex ? wrapLines(hex.text, cols.perLine) : [];

  const hits = f.hits.get(index);
  if (hits) {
    for (const hit of hits) {
      const lines = hit.field === 'hex' ? hexLines : asciiLines;
      const x0 = hit.field === 'hex' ? cols.hexX : cols.dataX;
      const isCurrent = f.currentHit === hit;
      ctx.globalAlpha = isCurrent ? 0.46 : 0.22;
      ctx.fillStyle = isCurrent ? theme.warning : theme.primary;
      lines.forEach((line, k) => {
        const s = Math.max(hit.start, line.start);
        const e = Math.min(hit.start + hit.length, line.end);
        if (e <= s && !(hit.length === 0 && s === line.start)) return;
        roundRect(ctx, x0 + (s - line.start) * CHAR_WIDTH, textTop + k * lh, Math.max(2, (e - s) * CHAR_WIDTH), lh, 3);
        ctx.fill();
      });
      ctx.globalAlpha = 1;
    }
  }

  const tagY = textTop + (lh - TAG_HEIGHT) / 2;
  const color = dirColor(theme, rec.direction);
  ctx.globalAlpha = 0.16;
  ctx.fillStyle = color;
  roundRect(ctx, cols.contentLeft, tagY, TAG_WIDTH, TAG_HEIGHT, 7);
  ctx.fill();
  ctx.globalAlpha = 1;
  ctx.font = FONT_TAG;
  ctx.textAlign = 'center';
  ctx.fillText(rec.direction.toUpperCase(), cols.contentLeft + TAG_WIDTH / 2, tagY + TAG_HEIGHT / 2);
  ctx.textAlign = 'left';

  if (f.showTime) {
    ctx.fillStyle = theme.secondary;
    ctx.fillText(shownTime(rec.time, f.showYear), cols.contentLeft + TIME_OFFSET, textTop + lh / 2);
    const diff = rec.time_diff;
    if (diff) {
      ctx.font = FONT_DIFF;
      ctx.fillStyle = theme.faint;
      ctx.fillText(diff, cols.diffX, textTop + lh / 2);
    }
  }

  drawColumn(ctx, theme, ascii, asciiLines, cols.dataX, textTop, lh, selected);
  if (hex) {
    ctx.globalAlpha = 0.85;
    drawColumn(ctx, theme, hex, hexLines, cols.hexX, textTop, lh, selected);
    ctx.globalAlpha = 1;
  }
}

function drawColumn(
  ctx: CanvasRenderingContext2D,
  theme: ThemeColors,
  content: ReturnType<typeof recordRuns>,
  lines: ReturnType<typeof wrapLines>,
  x0: number,
  top: number,
  lh: number,
  selected: boolean,
): void {
  const base = ctx.globalAlpha;
  lines.forEach((line, k) => {
    const mid = top + k * lh + lh / 2;
    for (const run of content.runs) {
      const s = Math.max(run.start, line.start);
      const e = Math.min(run.end, line.end);
      if (e <= s) continue;
      const text = content.text.slice(s, e);
      const x = x0 + (s - line.start) * CHAR_WIDTH;
      const style = run.seg ? segmentStyle(run.seg, theme) : null;
      if (style?.background && !selected) {
        ctx.fillStyle = style.background;
        ctx.fillRect(x, top + k * lh, (e - s) * CHAR_WIDTH, lh);
      }
      const color = selected ? theme.selectionText : (style?.color ?? theme.text);
      ctx.font = style?.bold ? `500 13px ${FONT_FAMILY}` : FONT_DATA;
      ctx.fillStyle = color;
      ctx.globalAlpha = style?.dim ? base * 0.6 : base;
      ctx.fillText(text, x, mid);
      if (style?.bold) {
        ctx.lineWidth = 0.3;
        ctx.strokeStyle = color;
        ctx.strokeText(text, x, mid);
      }
      if (style?.underline) ctx.fillRect(x, top + (k + 1) * lh - 2, (e - s) * CHAR_WIDTH, 1);
      ctx.globalAlpha = base;
    }
  });
}
