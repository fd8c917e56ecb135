// How long a link's store waits for the device to answer one wake request.
// The Bluetooth store bounds each request more tightly than the serial store
// because it may send a second one after a short pause, and both together
// must still end well before the page gives up on the connection.
export const WAKE_TIMEOUT_MS: Readonly<Record<'serial' | 'bluetooth', number>> = Object.freeze({
  serial: 7000,
  bluetooth: 6500,
});
