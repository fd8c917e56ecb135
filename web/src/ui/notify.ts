// Toasts and the device restart-required notice.
import { Notify, type QNotifyCreateOptions } from 'quasar';
import { t } from '@/i18n';

type NotifyPosition = NonNullable<QNotifyCreateOptions['position']>;
type ToastType = 'success' | 'warning' | 'error' | 'info';

// Long enough to be read once: a half-second toast is gone before a slow
// machine has painted its entry, and a refusal needs reading to the end.
const TOAST_STYLE: Record<ToastType, { color: string; icon: string; timeout: number }> = {
  success: { color: 'positive', icon: 'check_circle', timeout: 2000 },
  warning: { color: 'warning', icon: 'warning', timeout: 3500 },
  error: { color: 'negative', icon: 'error', timeout: 4500 },
  info: { color: 'info', icon: 'info', timeout: 2500 },
};
const MIN_TOAST_MS = 1500;
// 0 keeps a toast until it is dismissed.
const shownFor = (ms: number) => (ms <= 0 ? 0 : Math.max(ms, MIN_TOAST_MS));

function onMobilePage(): boolean {
  if (typeof document === 'undefined') return false;
  return (
    document.documentElement.classList.contains('platform-mobile') || document.body?.classList.contains('platform-mobile')
  );
}

/** Where a notice that stays until closed stands: clear of the desktop page's toolbar; on the phone layout, at its safe top. */
function stickyPosition(): NotifyPosition {
  return onMobilePage() ? 'top' : 'bottom-right';
}

function toast(
  type: ToastType,
  message: string,
  timeout?: number,
  position: NotifyPosition = 'top',
  caption?: string,
  dismissable = false,
) {
  const style = TOAST_STYLE[type];
  const classes = ['app-toast', `app-toast--${type}`];
  if (caption !== undefined) classes.push('app-toast--multiline');
  if (onMobilePage() && position.startsWith('top')) classes.push('app-toast--safe-top');
  return Notify.create({
    message,
    caption,
    color: style.color,
    icon: style.icon,
    textColor: 'white',
    timeout: shownFor(timeout ?? (caption !== undefined ? 4500 : style.timeout)),
    position,
    progress: false,
    group: false,
    // a close button sits beside the text rather than on a row of its own
    multiLine: caption !== undefined && !dismissable,
    classes: classes.join(' '),
    ...(dismissable ? { actions: [{ icon: 'close', round: true, flat: true, color: 'white', class: 'app-toast__close' }] } : {}),
  });
}

type NoticeHandle = (props?: QNotifyCreateOptions) => void;

interface RestartOptions {
  onRestart: () => unknown;
}

/** A save that did not finish: stays until closed, with a re-read at hand. */
interface SaveOutcomeNotice {
  kind: 'error' | 'warning';
  title: string;
  detail: string;
  /** The re-read; the notice stays while it runs, and goes once a read has succeeded. */
  onRead: () => unknown;
}

let saveNotice: NoticeHandle | null = null;

let restartNotice: NoticeHandle | null = null;
let restartOptions: RestartOptions | null = null;

function restartNoticeProps(handle: () => NoticeHandle | null, options: RestartOptions): QNotifyCreateOptions {
  return {
    message: t('config.save_success'),
    caption: t('config.save_restart_required_hint'),
    actions: [
      {
        label: t('config.restart_later'),
        flat: true,
        color: 'primary',
        class: 'app-toast__action app-toast__action--later',
      },
      {
        label: t('config.restart_now'),
        flat: false,
        unelevated: true,
        color: 'positive',
        textColor: 'white',
        class: 'app-toast__action app-toast__action--restart',
        handler: async () => {
          try {
            await options.onRestart();
          } catch (err) {
            console.error('Restart after saving configuration failed:', err);
          }
        },
      },
    ],
    onDismiss: () => {
      if (restartNotice && restartNotice === handle()) {
        restartNotice = null;
        restartOptions = null;
      }
    },
  };
}

export const notify = {
  success: (message: string, timeout?: number, position?: NotifyPosition) => toast('success', message, timeout, position),
  warning: (message: string, timeout?: number, position?: NotifyPosition) => toast('warning', message, timeout, position),
  error: (message: string, timeout?: number, position?: NotifyPosition) => toast('error', message, timeout, position),
  info: (message: string, timeout?: number, position?: NotifyPosition) => toast('info', message, timeout, position),
  errorDetail: (message: string, caption: string, timeout = 3000, position: NotifyPosition = 'top') =>
    toast('error', message, timeout, position, caption),
  warningDetail: (message: string, caption: string, timeout = 3000, position: NotifyPosition = 'top') =>
    toast('warning', message, timeout, position, caption),
  /** Work under way: a spinner notice that stays until `close`; `update` changes its text. */
  working(message: string, position: NotifyPosition = 'top'): { update: (message: string) => void; close: () => void } {
    const handle = Notify.create({
      message,
      spinner: true,
      color: 'info',
      textColor: 'white',
      timeout: 0,
      position,
      progress: false,
      group: false,
      classes: 'app-toast app-toast--info app-toast--working',
    }) as NoticeHandle;
    let open = true;
    return {
      update: (text) => {
        if (open) handle({ message: text });
      },
      close: () => {
        if (open) handle();
        open = false;
      },
    };
  },
  /**
   * A failure that must not go unseen: it stays until the user closes it, so
   * it stands below the page's toolbar, where it hides neither Read nor
   * Disconnect while it waits.
   */
  errorUntilClosed: (message: string, caption?: string, position: NotifyPosition = stickyPosition()) =>
    toast('error', message, 0, position, caption, true),

  saveOutcome(notice: SaveOutcomeNotice): void {
    notify.dismissSaveOutcome();
    const style = TOAST_STYLE[notice.kind];
    let handle: NoticeHandle | null = null;
    handle = Notify.create({
      message: notice.title,
      caption: notice.detail,
      color: style.color,
      icon: style.icon,
      textColor: 'white',
      timeout: 0,
      // Stays until closed: below the toolbar, like the restart notice, so the
      // page's own Read and Disconnect stay at hand beside its Read Again.
      position: stickyPosition(),
      progress: false,
      group: false,
      multiLine: true,
      classes: `app-toast app-toast--${notice.kind} app-toast--multiline app-toast--save-outcome`,
      actions: [
        {
          label: t('config.save_read_again'),
          flat: false,
          unelevated: true,
          color: 'white',
          textColor: notice.kind === 'error' ? 'negative' : 'warning',
          noCaps: true,
          noDismiss: true,
          class: 'app-toast__action app-toast__action--read',
          handler: () => {
            void notice.onRead();
          },
        },
        { icon: 'close', round: true, flat: true, color: 'white', class: 'app-toast__close' },
      ],
      onDismiss: () => {
        if (saveNotice === handle) saveNotice = null;
      },
    }) as NoticeHandle;
    saveNotice = handle;
  },

  dismissSaveOutcome(): void {
    const handle = saveNotice;
    saveNotice = null;
    handle?.();
  },

  restartRequired(options: RestartOptions): NoticeHandle {
    notify.dismissRestartRequired();
    restartOptions = options;
    let handle: NoticeHandle | null = null;
    handle = Notify.create({
      timeout: 0,
      // Below the page's toolbar: it stays until answered and must not hide Read or Save.
      position: 'bottom-right',
      icon: 'check_circle',
      iconColor: 'positive',
      textColor: 'white',
      multiLine: true,
      progress: false,
      group: false,
      classes: 'app-toast app-toast--restart-required',
      ...restartNoticeProps(() => handle, options),
    }) as NoticeHandle;
    restartNotice = handle;
    return handle;
  },

  dismissRestartRequired(): void {
    const handle = restartNotice;
    restartNotice = null;
    restartOptions = null;
    handle?.();
  },

  refreshRestartRequired(): void {
    if (!restartNotice || !restartOptions) return;
    const handle = restartNotice;
    handle(restartNoticeProps(() => handle, restartOptions));
  },
};

export default notify;
