// Writes the harness files into the build output under korvanstep/, beside the
// protocol module that the public folder already carries there.
import fs from 'node:fs';
import path from 'node:path';
import type { Plugin, ResolvedConfig } from 'vite';
import { korvanstepFiles } from './korvanstepFiles';

export function korvanstepHarnessFiles(): Plugin {
  let config: ResolvedConfig;
  return {
    name: 'belvarin-korvanstep-files',
    apply: 'build',
    configResolved(resolved) {
      config = resolved;
    },
    generateBundle() {
      const read = (name: string) => fs.readFileSync(path.join(config.publicDir, 'korvanstep', 'protocol', name), 'utf8');
      const files = korvanstepFiles({ descriptor: read('quorvanta-terminal-v1.json'), module: read('quorvanta-terminal-v1.mjs') });
      for (const [name, source] of Object.entries(files)) this.emitFile({ type: 'asset', fileName: `korvanstep/${name}`, source });
    },
  };
}
