import type { DownloadEvent } from '@/platform/updater';

interface DownloadProgress {
  percent: number;
  downloaded: number;
  total: number;
}

export const emptyProgress = (): DownloadProgress => ({ percent: 0, downloaded: 0, total: 0 });

/** Percent never falls, and stays at 99 until the download reports its end. */
export function applyDownloadEvent(p: DownloadProgress, e: DownloadEvent): DownloadProgress {
  const next = { ...p };
  if (e.event === 'Started') {
    const length = e.data?.contentLength;
    if (length) next.total = Math.max(next.total, length);
  } else if (e.event === 'Progress') {
    next.downloaded += e.data.chunkLength;
    if (next.total > 0) {
      const computed = Math.min(99, Math.round((next.downloaded / next.total) * 100));
      next.percent = Math.max(next.percent, computed);
    }
  } else if (e.event === 'Finished') {
    if (next.total > 0) next.downloaded = Math.max(next.downloaded, next.total);
    next.percent = 100;
  }
  return next;
}

export function formatByteSize(n: number): string {
  if (n < 1024) return `${Math.floor(n)}B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)}KB`;
  return `${(n / 1048576).toFixed(1)}MB`;
}

export function progressSizeText(p: DownloadProgress): string {
  if (p.total > 0) return `${formatByteSize(Math.min(p.downloaded, p.total))} / ${formatByteSize(p.total)}`;
  return formatByteSize(p.downloaded);
}

export const SMALLEST_SHOWN_PERCENT = 2;
