// Why a firmware file or a transfer was refused, in the reader's language.
// The package readers (native and in-page) and the transfer key report fixed
// Chinese texts; the dialogs show them through the catalogs so that an English
// interface never shows a Chinese refusal. A text that matches no rule is
// shown as it is (an operating system's read error, for instance).
import { LZMA_OUTPUT_TOO_LARGE } from './lzma';
import { TRANSFER_KEY_FILE, TRANSFER_KEY_MISSING } from './keyPrefix';

interface Refusal {
  key: string;
  params: Record<string, string>;
}

type Rule = [RegExp, string, string[]];

// Anchored patterns of the readers' texts; the groups become the named params.
const RULES: Rule[] = [
  [/^固件文件为空$/, 'ota.refusal.empty', []],
  [/^固件镜像缺少 OTA 1\.0 长度字段$/, 'ota.refusal.no_length_field', []],
  [/^固件镜像长度字段无效$/, 'ota.refusal.length_field_invalid', []],
  [/^镜像声明长度超过 1\.0 协议支持上限 \((\d+) 字节\)$/, 'ota.refusal.image_too_long', ['max']],
  [/^固件镜像缺少尾部 CRC 信息$/, 'ota.refusal.crc_missing', []],
  [/^固件镜像 CRC 校验失败：尾部记录 (0x[0-9A-F]+)，按内容计算为 (0x[0-9A-F]+)$/, 'ota.refusal.crc_mismatch', ['stored', 'computed']],
  [/^Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息$/, 'ota.refusal.bootloader_crc', []],
  [/^固件载荷解压后超过 (\d+) 字节的上限$/, 'ota.refusal.payload_too_large', ['max']],
  [/^otapack 载荷解压后超过 (\d+) 字节的上限: (.*)$/, 'ota.refusal.payload_too_large', ['max', 'file']],
  [/^固件文件过大，超过 (\d+) 字节的上限$/, 'ota.refusal.file_too_large', ['max']],
  [/^Failed to read OTA file: file larger than (\d+) bytes$/, 'ota.refusal.file_too_large', ['max']],
  [/^Failed to read OTA file: not a regular file$/, 'ota.refusal.not_regular_file', []],
  [/^Failed to read OTA file: (.*)$/, 'ota.refusal.read_failed', ['reason']],
  [/^升级包中没有可用镜像$/, 'ota.refusal.no_image', []],
  [/^固件包已损坏，压缩头无效: (.*)$/, 'ota.refusal.damaged_header', ['file']],
  [/^固件包已损坏，压缩数据损坏或不完整: (.*)$/, 'ota.refusal.damaged_stream', ['file']],
  [/^固件包已损坏，解压后的升级包标记不符: (.*)$/, 'ota.refusal.damaged_marker', ['file']],
  [/^不是固件镜像而是 ZIP 压缩包，双镜像升级包须保留 \.otapack 扩展名: (.*)$/, 'ota.refusal.archive_not_image', ['file']],
  [/^otapack (app|bootloader) 镜像与 manifest 校验信息不一致$/, 'ota.refusal.manifest_mismatch', ['target']],
  [/^otapack (app|bootloader) 镜像无效: (.*)$/, 'ota.refusal.package_image', ['target', 'reason']],
  [/^otapack ZIP 本地文件头不完整$/, 'ota.refusal.zip_header', []],
  [/^otapack ZIP 条目过多，超过 (\d+) 个的上限$/, 'ota.refusal.zip_entries', ['max']],
  [/^otapack 不支持带数据描述符的 ZIP 条目$/, 'ota.refusal.zip_descriptor', []],
  [/^otapack 内部条目必须使用 ZIP_STORED$/, 'ota.refusal.zip_stored', []],
  [/^otapack ZIP 条目内容不完整$/, 'ota.refusal.zip_incomplete', []],
  [/^otapack ZIP 文件名不是 UTF-8$/, 'ota.refusal.zip_name', []],
  [/^otapack 包含重复条目$/, 'ota.refusal.zip_duplicate', []],
  [/^otapack 缺少 manifest\.json$/, 'ota.refusal.no_manifest', []],
  [/^otapack manifest\.json 过大，超过 (\d+) 字节的上限$/, 'ota.refusal.manifest_too_large', ['max']],
  [/^otapack manifest\.json 无效: (.*)$/, 'ota.refusal.manifest_invalid', ['reason']],
  [/^不支持的 otapack 格式或版本$/, 'ota.refusal.format', []],
  [/^otapack 必须同时包含 APP 和 Bootloader 镜像$/, 'ota.refusal.two_images', []],
  [/^otapack upgrade_order 必须为 app、bootloader$/, 'ota.refusal.order', []],
  [/^otapack 包含未知升级目标: (.*)$/, 'ota.refusal.unknown_target', ['name']],
  [/^otapack 缺少载荷: (.*)$/, 'ota.refusal.no_payload', ['file']],
  [/^otapack 载荷无法解包: (.*)$/, 'ota.refusal.payload_unreadable', ['file']],
  [/^otapack (app|bootloader) 镜像长度超出支持范围$/, 'ota.refusal.size_range', ['target']],
  [/^otapack 缺少 APP 或 Bootloader 镜像$/, 'ota.refusal.missing_target', []],
  // The device's statuses and the transfer session's own progress and end texts.
  [/^设备已确认当前数据块$/, 'ota.status.block_ok', []],
  [/^固件 CRC 校验失败$/, 'ota.status.crc_error', []],
  [/^固件长度校验失败$/, 'ota.status.length_error', []],
  [/^OTA 数据校验失败$/, 'ota.status.xor_error', []],
  [/^OTA 包头错误$/, 'ota.status.head_error', []],
  [/^设备保存升级数据失败$/, 'ota.status.save_error', []],
  [/^设备升级超时$/, 'ota.status.timeout_error', []],
  [/^设备返回未知升级错误$/, 'ota.status.unknown_error', []],
  [/^设备正在写入 Flash$/, 'ota.status.waiting_flash', []],
  [/^升级完成$/, 'ota.status.success', []],
  [/^设备已是最新版本$/, 'ota.status.latest', []],
  [/^未知 OTA 状态 \(0x([0-9A-F]+)\)$/, 'ota.status.other', ['code']],
  [/^OTA 蓝牙连接已断开$/, 'ota.session.link_lost', []],
  [/^OTA 会话已中止$/, 'ota.session.aborted', []],
  [/^APP 升级后无法重新唤醒设备$/, 'ota.session.wake_failed', []],
  [/^设备已接收完整固件并重启，本阶段升级完成$/, 'ota.session.restarted', []],
  [/^设备升级结束$/, 'ota.session.finished', []],
  [/^等待 OTA 元信息响应超时$/, 'ota.session.meta_timeout', []],
  [/^等待 OTA 最终状态超时，未收到设备升级完成包$/, 'ota.session.final_timeout', []],
  [/^OTA 会话提前结束，未收到完成状态$/, 'ota.session.ended_early', []],
  [/^设备返回的 OTA 元信息与发送内容不一致$/, 'ota.session.meta_mismatch', []],
  [/^设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本$/, 'ota.session.bootloader_unsupported', []],
  [/^设备拒绝 OTA 元信息，错误码 0x([0-9A-F]+)$/, 'ota.session.meta_refused', ['code']],
  [/^等待第 (\d+) 个 OTA 数据块响应超时$/, 'ota.session.block_timeout', ['n']],
  [/^正在发送 OTA 元信息$/, 'ota.session.sending_meta', []],
  [/^正在等待当前设备操作结束$/, 'ota.session.waiting_engine', []],
  [/^正在等待新 APP 启动并唤醒设备$/, 'ota.session.waking', []],
  [/^正在等待新 APP 启动并唤醒设备 \((\d+)\/(\d+)\)$/, 'ota.session.waking_attempt', ['i', 'n']],
  [/^开始发送固件数据$/, 'ota.session.sending_start', []],
  [/^已发送 (\d+)\/(\d+) 个数据块$/, 'ota.session.sent_blocks', ['n', 'total']],
  [/^设备正在写入 Flash，预计约 (\d+) 秒$/, 'ota.session.flash_wait', ['s']],
  [/^设备正在写入 Flash \((\d+)\/(\d+)\)，预计约 (\d+) 秒$/, 'ota.session.flash_progress', ['c', 't', 's']],
  // Any other package text: shown inside the general refusal.
  [/^(otapack .*)$/, 'ota.refusal.package_invalid', ['reason']],
  [new RegExp(`^${TRANSFER_KEY_MISSING}: 请在 (.*) 中填写 24 位十六进制数$`), 'ota.refusal.key_missing', ['file']],
  [new RegExp(`^${TRANSFER_KEY_MISSING}: (.*) 应为 24 位十六进制数$`), 'ota.refusal.key_malformed', ['file']],
  [new RegExp(`^${TRANSFER_KEY_MISSING}(?::.*)?$`), 'ota.refusal.key_missing', []],
];

function refusalOf(text: string): Refusal | null {
  if (text === LZMA_OUTPUT_TOO_LARGE) return { key: 'ota.refusal.payload_too_large', params: { max: '262144' } };
  for (const [pattern, key, names] of RULES) {
    const m = pattern.exec(text);
    if (!m) continue;
    const params: Record<string, string> = {};
    names.forEach((name, i) => (params[name] = m[i + 1]));
    return { key, params };
  }
  return null;
}

/** A reader's or the key's text in the chosen language; message keys ("ota.…") are translated too. */
export function refusalText(t: (key: string, params?: Record<string, unknown>) => string, text: string): string {
  if (text.startsWith('ota.')) return t(text);
  const refusal = refusalOf(text);
  if (!refusal) return text;
  const params: Record<string, string> = { ...refusal.params };
  // An image's own refusal inside a package is translated too; a package rule's
  // text is its own reason (translating it again would find the same rule).
  if (refusal.key === 'ota.refusal.package_image') params.reason = refusalText(t, params.reason);
  if (params.target !== undefined) params.target = params.target === 'app' ? 'APP' : 'Bootloader';
  if (refusal.key.startsWith('ota.refusal.key_') && params.file === undefined) params.file = TRANSFER_KEY_FILE;
  return t(refusal.key, params);
}

/** Whether a text says that the transfer key is missing or malformed. */
export function isKeyRefusal(text: string): boolean {
  return text.startsWith(TRANSFER_KEY_MISSING);
}
