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
    // The native command's argument types and bounds, refused before anything waits.
    const typeError = sendArgumentError(args);
    if (typeError) throw typeError;
    const id = (args.holdId as string | null | undefined) ?? undefined;
    const quietMs = (args.quietMs as number | null | undefined) ?? 0;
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

// What the native argument checker says of a `quietMs` that is no u32 or a
// `holdId` that is no string, or null when both are fine (or absent: the
// checker takes an optional argument given as null for one left out).
function sendArgumentError(args: Record<string, unknown>): string | null {
  const invalid = (key: string, reason: string) => `invalid args \`${key}\` for command \`transport_send\`: ${reason}`;
  const q = args.quietMs;
  if (q !== undefined && q !== null) {
    if (typeof q === 'number' && Number.isInteger(q)) {
      if (q < 0 || q > 0xffffffff) return invalid('quietMs', `invalid value: integer \`${q}\`, expected u32`);
    } else {
      return invalid('quietMs', `invalid type: ${describe(q)}, expected u32`);
    }
  }
  if (args.holdId != null && typeof args.holdId !== 'string') {
    return invalid('holdId', `invalid type: ${describe(args.holdId)}, expected a string`);
  }
  return null;
}

function describe(v: unknown): string {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return `boolean \`${v}\``;
  if (typeof v === 'number') return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === 'string') return `string ${JSON.stringify(v)}`;
  return Array.isArray(v) ? 'sequence' : 'map';
}
