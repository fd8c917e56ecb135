// The readers' and the key's refusals in the chosen language, through the real catalogs.
import { describe, expect, it } from 'vitest';
import { createI18n } from 'vue-i18n';
import { messages } from '@/i18n';
import { crcMismatchText } from './frames';
import { refusalText } from './refusal';

function translator(locale: 'zh' | 'en' | 'cht') {
  // Loosely typed: the catalogs' full type is too deep for the checker here.
  const i18n = createI18n({ legacy: false, locale, messages: messages as Record<string, never> }) as unknown as {
    global: { t: (key: string, params?: Record<string, unknown>) => string };
  };
  return (key: string, params?: Record<string, unknown>) => (params ? i18n.global.t(key, params) : i18n.global.t(key));
}

describe('refusal texts', () => {
  it.each([
    ['固件文件为空', 'The firmware file is empty.'],
    [crcMismatchText(0xe9255805, 0x4adaea7e), 'The firmware image failed its CRC check: the footer says 0xE9255805, the content gives 0x4ADAEA7E. The file is damaged; use an intact copy.'],
    ['固件载荷解压后超过 1048576 字节的上限', 'The package unpacks to more than 1048576 bytes: it is not a firmware package for this device.'],
    ['OTA decompressed output too large', 'The package unpacks to more than 262144 bytes: it is not a firmware package for this device.'],
    ['otapack app 镜像无效: 固件文件为空', "The package's APP image is invalid: The firmware file is empty."],
    ['Failed to read OTA file: No such file or directory', 'The firmware file cannot be read: No such file or directory'],
    ['OTA 传输密钥前缀未配置: 请在 /home/u/.config/belvarin/ota_transfer_key.txt 中填写 24 位十六进制数', "The firmware transfer key is not set up, so nothing was sent to the device. Write the key's 24 hexadecimal digits into /home/u/.config/belvarin/ota_transfer_key.txt, then choose the firmware again."],
    ['OTA 传输密钥前缀未配置', "The firmware transfer key is not set up, so nothing was sent to the device. Write the key's 24 hexadecimal digits into ota_transfer_key.txt, then choose the firmware again."],
    ['otapack ZIP 条目内容不完整', "The .otapack archive is cut short: an entry's content is incomplete."],
    ['otapack 缺少 manifest.json', 'The .otapack package has no manifest.json.'],
    ['otapack 载荷无法解包: boot/bl.ota', "The .otapack package's payload boot/bl.ota cannot be unpacked."],
    ['otapack manifest.json 无效: missing field `images`', "The .otapack package's manifest.json is invalid: missing field `images`"],
    ['固件包已损坏，压缩数据损坏或不完整: node.ota', 'The firmware package node.ota is damaged: its compressed data is corrupt or cut short.'],
    ['不是固件镜像而是 ZIP 压缩包，双镜像升级包须保留 .otapack 扩展名: pack.zip', 'pack.zip is a ZIP archive, not a firmware image; a two-image package must keep its .otapack extension.'],
    ['otapack something new', 'The .otapack package is invalid: otapack something new'],
    ['升级完成', 'Upgrade complete'],
    ['已发送 3/71 个数据块', '3 of 71 blocks sent'],
    ['设备正在写入 Flash (3/10)，预计约 36 秒', 'The device is writing its flash (3/10), about 36 s'],
    ['设备拒绝 OTA 元信息，错误码 0x5', 'The device refused the upgrade request, error code 0x5'],
    ['ota.mobile.wrong_device', 'This is not the original upgrade device. Reconnect the original device.'],
    ['an operating system text', 'an operating system text'],
  ])('%s', (text, en) => {
    expect(refusalText(translator('en'), text)).toBe(en);
  });

  it('keeps the readers\' own words in Chinese, and gives Traditional characters in cht', () => {
    const text = crcMismatchText(1, 2);
    expect(refusalText(translator('zh'), text)).toBe(`${text}。文件已损坏，请使用完好的固件文件。`);
    expect(refusalText(translator('cht'), '固件文件为空')).toBe('韌體檔案為空');
  });
});
