// A clipboard double for the browser checks, shared by the pages that copy.
// Installed after the fake bridge: the shell's clipboard keeps what it is
// given, or refuses while window.__clipFails is set (the web view's own
// clipboard then refuses too).
export function clipboard() {
  const ipc = window.__BELVARIN_IPC__;
  const invoke = ipc.invoke.bind(ipc);
  window.__clip = [];
  ipc.invoke = (cmd, args) => {
    if (cmd !== 'plugin:clipboard-manager|write_text') return invoke(cmd, args);
    if (window.__clipFails) return Promise.reject(new Error('no clipboard'));
    window.__clip.push(args.text);
    return Promise.resolve(null);
  };
  const write = navigator.clipboard?.writeText?.bind(navigator.clipboard);
  if (navigator.clipboard) {
    navigator.clipboard.writeText = (text) => (window.__clipFails ? Promise.reject(new Error('denied')) : write(text));
  }
}
