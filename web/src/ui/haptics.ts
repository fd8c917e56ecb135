// A light tap from the shell on a choice; a vibration where the shell has none. Failures do not matter.
import { hapticImpact } from '@/platform/host';

export function hapticTap(): void {
  void hapticImpact('light').catch(() => {
    try {
      navigator.vibrate?.(15);
    } catch {
      // No vibration on this platform.
    }
  });
}
