// What the shell's page scripts find in a page besides the DOM: the Qt web
// channel (qwebchannel.js, injected before them) and the globals they install.
interface QtWebChannelObject {
  [signalOrSlot: string]: any;
}

declare class QWebChannel {
  constructor(transport: unknown, initialised: (channel: { objects: Record<string, QtWebChannelObject> }) => void);
}

declare var qt: { webChannelTransport?: unknown } | undefined;

interface Window {
  __BELVARIN_IPC__?: unknown;
  __belvarinWebDriver?: { version: number } & Record<string, any>;
}
