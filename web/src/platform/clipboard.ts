// The one way the front-end copies text. The desktop shell's clipboard comes
// first; the web view's own clipboard stands in when the shell has none or
// refuses, and the browser page (served to another machine) only has the
// latter. A copy that every clipboard refuses throws, so that each caller can
// say it failed instead of claiming success.
import { isBrowserMode } from './env';
import { desktop } from './native';

export async function copyText(text: string): Promise<void> {
  if (!isBrowserMode) {
    try {
      await desktop.copyTextToClipboard(text);
      return;
    } catch {
      // the web view's clipboard below
    }
  }
  await navigator.clipboard.writeText(text);
}

/** copyText for callers that only say whether it worked: false when every clipboard refused. */
export async function tryCopyText(text: string): Promise<boolean> {
  try {
    await copyText(text);
    return true;
  } catch {
    return false;
  }
}

// The serial viewer copies on its own key press and keeps the focus where it
// was: the web view's clipboard, or a hidden text area with the old copy
// command where the clipboard API is refused (an unfocused or insecure page).
export async function copyTextInWebView(text: string, refocus?: () => void): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
    refocus?.();
  }
}
