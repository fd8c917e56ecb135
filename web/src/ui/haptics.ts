// A light tap from the shell on a choice; a vibration where the shell has none. Failures do not matter.
import { invokeCommand } from '@/platform/native';

export function hapticTap(): void {
  void invokeCommand('plugin:haptics|impact_feedback', { style: 'light' }).catch(() => {
    try {
      navigator.vibrate?.(15);
    } catch {
      // No vibration on this platform.
    }
  });
}
