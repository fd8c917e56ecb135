// Rewrites the published decoder scripts from the template after a change to
// it: `npx tsx src/tools/deviceDecoder/writeDecoderScripts.ts` (in web/).
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { buildDecoderScript, DECODER_MEMBERS } from './decoderTemplate';

for (const member of DECODER_MEMBERS) {
  writeFileSync(fileURLToPath(new URL(`./decoders/${member.key}.js`, import.meta.url)), buildDecoderScript(member));
}
console.log(`${DECODER_MEMBERS.length} decoder scripts written`);
