// Restores the main window's last size at start, stores every user resize and
// puts the window back to the default size on request.
import { windowService as defaultWindowService, type WindowService } from '@/platform/window';
import { DESKTOP_WINDOW_SIZE, readLocal, writeLocal } from '@/utils/storageKeys';

interface Size { width: number; height: number }

const DEFAULT_WINDOW_SIZE: Size = { width: 1200, height: 820 };
const MIN_WINDOW_SIZE: Size = { width: 960, height: 720 };

let applying = false;
let generation = 0;
let serviceFactory: () => WindowService = () => defaultWindowService('main');

/** Lets tests drive the module with a fake window service. */
export function setWindowServiceFactory(factory: () => WindowService): void {
  serviceFactory = factory;
}

export function resetWindowSizeState(): void {
  applying = false;
  generation = 0;
}

const usable = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

export function clampWindowSize(value: unknown, bound: Size = DEFAULT_WINDOW_SIZE): Size {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const width = usable(v.width) ? v.width : DEFAULT_WINDOW_SIZE.width;
  const height = usable(v.height) ? v.height : DEFAULT_WINDOW_SIZE.height;
  return {
    width: Math.min(bound.width, Math.max(MIN_WINDOW_SIZE.width, width)),
    height: Math.min(bound.height, Math.max(MIN_WINDOW_SIZE.height, height)),
  };
}

function store(size: Size): void {
  writeLocal(DESKTOP_WINDOW_SIZE, JSON.stringify({ width: size.width, height: size.height }));
}

async function applyWindowSize(value: unknown): Promise<void> {
  const win = serviceFactory();
  applying = true;
  generation++;
  try {
    const monitor = (await win.current_monitor()) ?? (await win.primary_monitor());
    const bound: Size = monitor
      ? {
          width: monitor.workArea.size.width / monitor.scaleFactor,
          height: monitor.workArea.size.height / monitor.scaleFactor,
        }
      : DEFAULT_WINDOW_SIZE;
    const size = clampWindowSize(value, bound);
    await win.set_fullscreen(false);
    await win.unmaximize();
    await win.set_min_size({
      width: Math.min(MIN_WINDOW_SIZE.width, bound.width),
      height: Math.min(MIN_WINDOW_SIZE.height, bound.height),
    });
    await win.set_size(size);
    if (monitor) {
      const outer = await win.outer_size();
      const area = monitor.workArea;
      await win.set_position({
        x: area.position.x + Math.max(0, Math.floor((area.size.width - outer.width) / 2)),
        y: area.position.y + Math.max(0, Math.floor((area.size.height - outer.height) / 2)),
      });
    }
    store(size);
  } finally {
    applying = false;
  }
}

async function onResized(win: WindowService, width: number, height: number): Promise<void> {
  if (applying || width <= 0 || height <= 0) return;
  const ticket = ++generation;
  try {
    if ((await win.is_maximized()) || (await win.is_fullscreen()) || (await win.is_minimized())) return;
    const scale = await win.scale_factor();
    const size = { width: width / scale, height: height / scale };
    if (!applying && ticket === generation) store(size);
  } catch (err) {
    console.warn('Failed to save window size', err);
  }
}

export async function restoreWindowSize(): Promise<void> {
  let stored: unknown = null;
  const text = readLocal(DESKTOP_WINDOW_SIZE);
  if (text !== null) {
    try {
      stored = JSON.parse(text);
    } catch {
      stored = null;
    }
  }
  await applyWindowSize(stored);
  const win = serviceFactory();
  const unlisten = await win.onResized((size) => void onResized(win, size.width, size.height));
  window.addEventListener('beforeunload', () => unlisten(), { once: true });
}

export async function resetWindowSize(): Promise<void> {
  if (applying) return;
  await applyWindowSize(DEFAULT_WINDOW_SIZE);
}
