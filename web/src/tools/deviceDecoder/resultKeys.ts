// The decoder scripts name their fields in Chinese, as the network servers and
// the gateway platform receive them. The tool page shows those names in the
// interface language: a name is a known word, optionally numbered ("电流1")
// and optionally followed by one of a few qualifiers ("温度上限", "红灯控制来源").
// A name outside these forms is shown as the script wrote it.

const K = 'desktop.deviceDecoder.resultKeys.';

const WORDS: Readonly<Record<string, string>> = {
  '状态': 'state',
  '错误': 'error',
  '设备': 'device',
  '数据': 'data',
  '配置协议版本': 'configProtocolVersion',
  '电量': 'battery',
  '固件版本': 'firmwareVersion',
  '采集周期': 'samplePeriod',
  '启用脚本': 'scriptEnabled',
  '发送周期': 'sendPeriod',
  '温度': 'temperature',
  '湿度': 'humidity',
  '电源电压': 'supplyVoltage',
  '电流': 'current',
  '电压': 'voltage',
  '数字输入': 'digitalInput',
  '包类型': 'packetType',
  '继电器': 'relay',
  '心跳周期': 'heartbeatPeriod',
  '触发状态': 'triggerState',
  '电压输出': 'voltageOutput',
  '气压': 'pressure',
  '风机状态': 'fanState',
  '门状态': 'doorState',
  '距离': 'distance',
  '蜂鸣器': 'buzzer',
  '蓝灯': 'blueLight',
  '绿灯': 'greenLight',
  '红灯': 'redLight',
  '白灯': 'whiteLight',
  '黄灯': 'yellowLight',
  '甲醛': 'formaldehyde',
  '烟雾状态': 'smokeState',
  '漏水状态': 'leakState',
  '气体浓度': 'gasConcentration',
  '次氯酸': 'hypochlorousAcid',
  '模式': 'mode',
  '校验': 'checksum',
  '按键状态': 'keyState',
  '开关状态': 'switchState',
  '帧长度': 'frameLength',
  '命令数据': 'commandData',
  '命令': 'command',
  '光照': 'light',
  '余氯': 'residualChlorine',
  '上报类型': 'reportType',
};

// Longest first, so "变化阈值" is not read as a word ending in "阈值".
const QUALIFIERS: readonly (readonly [string, string])[] = [
  ['变化阈值', 'changeThreshold'],
  ['上限', 'upperLimit'],
  ['下限', 'lowerLimit'],
  ['控制来源', 'controlSource'],
  ['事件', 'event'],
];

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** The shown name of one result key, or the key itself when it is not one of the known forms. */
export function resultKeyText(key: string, t: Translate): string {
  let base = key;
  let qualifier = '';
  for (const [zh, slug] of QUALIFIERS) {
    if (base.length > zh.length && base.endsWith(zh)) {
      base = base.slice(0, -zh.length);
      qualifier = slug;
      break;
    }
  }
  let number = '';
  const numbered = /^(.*?)(\d+)$/.exec(base);
  if (numbered && WORDS[numbered[1]]) {
    base = numbered[1];
    number = numbered[2];
  }
  // Latin names (pH, CO2, PM2.5, TVOC) read the same in every language.
  let name = WORDS[base] ? t(`${K}${WORDS[base]}`) : /^[\x21-\x7e]+$/.test(base) ? base : null;
  if (name === null) return key;
  // Digits follow a Chinese name directly ("电流1") and a Latin one after a blank ("Current 1").
  if (number) name = `${name}${/[\u4e00-\u9fff]$/.test(name) ? '' : ' '}${number}`;
  return qualifier ? t(`${K}qualifiers.${qualifier}`, { name }) : name;
}

/** A decoded result with every object key shown in the interface language; values are the script's own. */
export function translateResultKeys(value: unknown, t: Translate): unknown {
  if (Array.isArray(value)) return value.map((v) => translateResultKeys(v, t));
  if (value === null || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) out[resultKeyText(k, t)] = translateResultKeys(v, t);
  return out;
}
