// What a link brings to the one configuration page shell (DesktopConfigPage.vue):
// its page controller and store, its title and automation ids, what it shows
// of the device, and the layout inputs, actions, overlays and page lifecycle of
// its own. Everything else on the page is the same for every link.
import type { ComputedRef, Ref, VNode } from 'vue';
import type { ProtocolParam } from '@/devices/model/protocolParam';
import type { LinkTestStore } from '@/pages/config/dialogs/linkTestActions';
import type { ConfigPage } from './configPage';

/** What the shell reads of a link store's running task. */
export interface ConfigTaskStore {
  readonly activeTask: string;
  readonly isInitializing: boolean;
  readonly initStage: string;
  readonly taskProgress: number | null;
  readonly initProgress: number | null;
  calibrateSensor(operation: number, value: number): Promise<boolean>;
}

type Handler = (...args: never[]) => unknown;

export interface ConfigPageView {
  page: ConfigPage;
  store: ConfigTaskStore;
  titleKey: string;
  /** The layout's and the transfer dialog's target id. */
  targetId: string;
  hostClass: string;
  /** Attributes of the page's root element (automation ids). */
  hostAttrs?: Record<string, string>;
  /** Hidden state markers of this link, beside the shared pending-changes marker. */
  markers?: ComputedRef<Record<string, unknown>[]>;
  /** The device's values the page shows (null before they may be shown). */
  tree: ComputedRef<ProtocolParam | null>;
  deviceModel: ComputedRef<string>;
  /** The link's last LoRaWAN transmit notice, for the live views. */
  lorawanNotice: () => unknown;
  linkTestStore: LinkTestStore;
  /** The busy overlay offers its cancel. */
  cancellable: ComputedRef<boolean>;
  /** Layout inputs of this link only. */
  layoutProps: ComputedRef<Record<string, unknown>>;
  /** Layout actions of this link only. */
  layoutEvents: Record<string, Handler>;
  /** Overlays of this link only. */
  overlays: () => (VNode | null)[];
  /** The classic layout, where the link offers one. */
  classic?: {
    shown: ComputedRef<boolean>;
    props: ComputedRef<Record<string, unknown>>;
    events: Record<string, Handler>;
    dataDisplay: () => VNode | null;
  };
  onMounted?: () => void;
  onActivated?: () => void;
  onDeactivated?: () => void;
  onUnmounted?: () => void;
}

export interface ConfigViewContext {
  layout: Ref<{ resetToFirstSection: () => unknown } | null>;
  /** Opens the link test dialog in the given mode and runs the test. */
  openLinkTest: (mode: 'lorawan' | 'script') => Promise<void>;
}
