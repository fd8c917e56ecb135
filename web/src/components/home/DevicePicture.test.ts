// @vitest-environment jsdom
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { Quasar } from 'quasar';
import { devicePicture } from '@/pages/home/homeCandidates';
import DevicePicture from './DevicePicture.vue';

const publicDir = path.resolve(__dirname, '../../../public');

describe('device pictures', () => {
  // Device types with a picture of their own; every other type shows the generic one.
  const TYPES = [1, 2, 4, 5, 6, 7, 8, 9, 11, 12, 14, 16, 17, 18, 19, 23, 24, 48, 50, 52, 54];

  it('ships a 256 px PNG for each pictured type, the generic device and the computer', () => {
    const files = [...TYPES.map((n) => devicePicture(n)), '/device/device.png', '/device/pc.png'];
    for (const file of files) {
      const bytes = fs.readFileSync(path.join(publicDir, file));
      expect(bytes.subarray(1, 4).toString('latin1'), file).toBe('PNG');
      expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], file).toEqual([256, 256]);
    }
    expect(fs.readFileSync(path.join(publicDir, 'device/manifest.json'), 'utf8')).toBe('{}');
  });

  it('ships every sensor pictogram the data views name', () => {
    const names = [
      'alarm', 'chlorine', 'co2', 'distance', 'door-closed', 'door-open', 'fan', 'gas', 'gauge', 'help', 'humidity',
      'illuminance', 'motion-alarm', 'motion-normal', 'particles', 'ph', 'preview', 'pressure', 'smoke-alarm',
      'smoke-normal', 'sos', 'switch-off', 'switch-on', 'temperature', 'water-leak-alarm', 'water-leak-normal',
    ];
    const shipped = fs.readdirSync(path.join(publicDir, 'sensor-icons')).filter((f) => f.endsWith('.svg'));
    expect(shipped.sort()).toEqual(names.map((n) => `${n}.svg`).sort());
  });

  it('falls back from a missing picture to the generic device, then to the icon', async () => {
    const w = mount(DevicePicture, { props: { src: '/device/99.png' }, global: { plugins: [Quasar] } });
    expect(w.find('img').attributes('src')).toBe('/device/99.png');
    await w.find('img').trigger('error');
    expect(w.find('img').attributes('src')).toBe('/device/device.png');
    await w.find('img').trigger('error');
    expect(w.find('img').exists()).toBe(false);
    expect(w.find('.q-icon').exists()).toBe(true);

    const pc = mount(DevicePicture, { props: { src: '/device/pc.png', fallbackIcon: 'computer' }, global: { plugins: [Quasar] } });
    await pc.find('img').trigger('error');
    expect(pc.find('.q-icon').text()).toBe('computer');
  });
});
