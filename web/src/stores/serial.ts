// The serial session store belongs to the transport subsystem; until it arrives
// this carries the fields the shell observes, so the observations have a source.
import { defineStore } from 'pinia';

export interface AutoDetectCandidate {
  port: string;
  [key: string]: unknown;
}

export const useSerialStore = defineStore('serial', {
  state: () => ({
    ports: [] as string[],
    autoDetectCandidates: [] as AutoDetectCandidate[],
    serialCfg: { port: '' as string },
  }),
});
