// The preset command groups shipped in resources/config, read as the send panel reads them.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildLocalRead, buildProbe } from '@/tools/privateProtocol/atProtocol';
import { crc16Modbus } from '../../codec/crc';
import { DATA_MAX, NAME_MAX, checkSend, groupFrom, isValidHex, presetGroupName } from './commandGroups';

const folder = path.resolve(__dirname, '../../../../resources/config');
const files = fs.readdirSync(folder).filter((f) => f.endsWith('.json'));
const groups = new Map(files.map((f) => [presetGroupName(f), groupFrom(JSON.parse(fs.readFileSync(path.join(folder, f), 'utf8')))]));

describe('shipped preset groups', () => {
  it('every file names a group and reads as one', () => {
    expect([...groups.keys()].sort()).toEqual(['AT-DTU', 'Modbus-RTU']);
    for (const [name, group] of groups) {
      expect(group.data_list.length, String(name)).toBeGreaterThan(0);
      for (const cmd of group.data_list) {
        expect(cmd.name.length, cmd.name).toBeLessThanOrEqual(NAME_MAX);
        expect(cmd.label.length, cmd.name).toBeLessThanOrEqual(DATA_MAX);
        expect(checkSend(cmd.label, cmd.send_hex), cmd.name).toBe('ok');
      }
    }
  });

  it('the Modbus requests are hex frames whose CRC checks, sent without line ending', () => {
    const group = groups.get('Modbus-RTU')!;
    expect(group.send_hex).toBe(true);
    for (const cmd of group.data_list) {
      expect(cmd.send_hex && !cmd.add_crlf && isValidHex(cmd.label), cmd.name).toBe(true);
      const bytes = cmd.label.split(' ').map((h) => parseInt(h, 16));
      const crc = crc16Modbus(bytes.slice(0, -2));
      expect([crc & 0xff, crc >> 8], cmd.name).toEqual(bytes.slice(-2));
      expect(bytes[0], cmd.name).toBe(1);
    }
    expect(group.data_list[0].label).toBe('01 03 00 00 00 01 84 0A');
  });

  it('the AT lines are commands of the private protocol, each ended by CR LF', () => {
    const known = new Set([buildProbe(), ...['INFO', 'UART', 'NODE', 'GROUP', 'RANGE', 'RSPTO', 'GAP', 'STATUS'].map(buildLocalRead)]);
    for (const cmd of groups.get('AT-DTU')!.data_list) {
      expect(!cmd.send_hex && cmd.add_crlf, cmd.name).toBe(true);
      expect(known.has(cmd.label), cmd.label).toBe(true);
    }
  });
});
