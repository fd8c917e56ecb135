// The shell's window service, addressed by window label. All names in one place so
// they follow the shell if it renames anything.
import { ipcInvoke, ipcListen, type Unlisten } from './ipc';

export interface PhysicalSize { width: number; height: number }
interface PhysicalPosition { x: number; y: number }
export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** Event of the shell: the window system asked to close a window whose close is held (see set_close_guard). */
const WINDOW_CLOSE_REQUESTED_EVENT = 'window-close-requested';

/** Event of the shell's window service carrying the new size in physical pixels. */
const WINDOW_RESIZED_EVENT = 'window-resized';

export interface WindowService {
  current_monitor(): Promise<Monitor | null>;
  primary_monitor(): Promise<Monitor | null>;
  set_fullscreen(value: boolean): Promise<void>;
  unmaximize(): Promise<void>;
  set_min_size(size: { width: number; height: number }): Promise<void>;
  set_size(size: { width: number; height: number }): Promise<void>;
  outer_size(): Promise<PhysicalSize>;
  set_position(pos: PhysicalPosition): Promise<void>;
  is_maximized(): Promise<boolean>;
  is_fullscreen(): Promise<boolean>;
  is_minimized(): Promise<boolean>;
  scale_factor(): Promise<number>;
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten>;
  minimize(): Promise<void>;
  toggle_maximize(): Promise<void>;
  close(): Promise<void>;
  start_dragging(): Promise<void>;
  set_always_on_top(value: boolean): Promise<void>;
  is_always_on_top(): Promise<boolean>;
  /** While on, a close from the window system is held and announced instead (the page asks, then closes). */
  set_close_guard(value: boolean): Promise<void>;
  onCloseRequested(handler: () => void): Promise<Unlisten>;
}

export function windowService(label = 'main'): WindowService {
  const call = <T = void>(cmd: string, extra: Record<string, unknown> = {}) =>
    ipcInvoke<T>(`plugin:window|${cmd}`, { label, ...extra });
  return {
    current_monitor: () => call<Monitor | null>('current_monitor'),
    primary_monitor: () => call<Monitor | null>('primary_monitor'),
    set_fullscreen: (value) => call('set_fullscreen', { value }),
    unmaximize: () => call('unmaximize'),
    set_min_size: (size) => call('set_min_size', { value: { Logical: size } }),
    set_size: (size) => call('set_size', { value: { Logical: size } }),
    outer_size: () => call<PhysicalSize>('outer_size'),
    set_position: (pos) => call('set_position', { value: { Physical: pos } }),
    is_maximized: () => call<boolean>('is_maximized'),
    is_fullscreen: () => call<boolean>('is_fullscreen'),
    is_minimized: () => call<boolean>('is_minimized'),
    scale_factor: () => call<number>('scale_factor'),
    onResized: (handler) =>
      ipcListen<PhysicalSize & { label?: string }>(WINDOW_RESIZED_EVENT, (p) => {
        if (!p || (p.label !== undefined && p.label !== label)) return;
        handler({ width: p.width, height: p.height });
      }),
    minimize: () => call('minimize'),
    toggle_maximize: () => call('toggle_maximize'),
    close: () => call('close'),
    start_dragging: () => call('start_dragging'),
    set_always_on_top: (value) => call('set_always_on_top', { value }),
    is_always_on_top: () => call<boolean>('is_always_on_top'),
    set_close_guard: (value) => call('set_close_guard', { value }),
    onCloseRequested: (handler) =>
      ipcListen<{ label?: string }>(WINDOW_CLOSE_REQUESTED_EVENT, (p) => {
        if (p?.label === undefined || p.label === label) handler();
      }),
  };
}

/** The operating-system type the shell reports to the page ("windows" here). */
export function osType(): Promise<string> {
  return ipcInvoke<string>('plugin:os|os_type');
}
