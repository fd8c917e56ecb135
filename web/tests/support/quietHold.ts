// The native links' quiet-time hold, for the stand-ins of the front-end tests:
// a frame sent with `quietMs` leaves only once the link has received nothing
// that long, and `transport_drop_held` drops a frame still held by its id. A
// stand-in that sent such a frame at once would be kinder than the real link.
export class QuietHold {
  private receivedAt: number | undefined;
  private readonly dropped = new Set<string>();

  /** Stamps the link's last received bytes. */
  received(): void {
    this.receivedAt = Date.now();
  }

  /** Waits out the frame's quiet time; rejects as the native side does once its id is dropped. */
  async keep(args: Record<string, unknown>): Promise<void> {
    const id = typeof args.holdId === 'string' ? args.holdId : undefined;
    const quietMs = typeof args.quietMs === 'number' ? args.quietMs : 0;
    // The native command's bounds, refused before anything waits.
    if (quietMs > 1000) throw 'quietMs must be at most 1000';
    if (id !== undefined && new TextEncoder().encode(id).length > 64) throw 'holdId must be at most 64 bytes';
    const isDropped = () => id !== undefined && this.dropped.has(id);
    if (isDropped()) throw 'held frame dropped';
    const wait = quietMs > 0 && this.receivedAt !== undefined ? this.receivedAt + quietMs - Date.now() : 0;
    if (wait <= 0) return;
    await new Promise((resolve) => setTimeout(resolve, Math.ceil(wait)));
    if (isDropped()) throw 'held frame dropped';
  }

  drop(args: Record<string, unknown>): null {
    if (typeof args.holdId === 'string') this.dropped.add(args.holdId);
    return null;
  }
}
