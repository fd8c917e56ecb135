// The decoder scripts name their fields in Chinese, as the network servers and
// the gateway platform receive them. The tool page shows those names in the
// interface language: a name is a known word, optionally numbered ("电流1")
// and optionally followed by one of a few qualifiers ("温度上限", "红灯控制来源").
// A name outside these forms is shown as the script wrote it. State words
// among the values ("正常", "报警", "上升沿 + 下降沿") are shown likewise;
// numbers, measured values and device names stay as they are.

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

const VALUES: Readonly<Record<string, string>> = {
  '正常': 'normal',
  '报警': 'alarm',
  '上电': 'poweredOn',
  '开启': 'on',
  '关闭': 'off',
  '触发': 'triggered',
  '未触发': 'notTriggered',
  '打开': 'open',
  '按下': 'pressed',
  '松开': 'released',
  '漏水': 'leak',
  '高': 'high',
  '低': 'low',
  '有输出': 'outputOn',
  '无输出': 'outputOff',
  '闭合': 'closed',
  '断开': 'opened',
  '无': 'none',
  '超过上限': 'aboveUpper',
  '低于下限': 'belowLower',
  '变化超过阈值': 'changeAboveThreshold',
  '恢复正常': 'backToNormal',
  '上升沿': 'risingEdge',
  '下降沿': 'fallingEdge',
  '周期包': 'periodicPacket',
  '事件包': 'eventPacket',
  '周期+事件包': 'periodicEventPacket',
  '外部': 'external',
  '平台': 'platform',
  '异常': 'abnormal',
  '未知': 'unknown',
  '开关控制': 'switchControl',
  '读取状态': 'readState',
  '状态上报': 'stateReport',
  '正常启动': 'normalStart',
  '看门狗重启': 'watchdogRestart',
  '软件重启': 'softwareRestart',
  '硬件重启': 'hardwareRestart',
  '未知重启': 'unknownRestart',
  '数据为空': 'dataEmpty',
  '解析失败': 'decodeFailed',
  '周期上报': 'periodicReport',
  '报警上报': 'alarmReport',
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

/** A value text shown in the interface language when it is a state word, or words joined by " + ". */
export function resultValueText(value: string, t: Translate): string {
  const parts = value.split(' + ');
  if (!parts.every((p) => VALUES[p])) return value;
  return parts.map((p) => t(`${K}values.${VALUES[p]}`)).join(' + ');
}

/** A decoded result with its keys and state words shown in the interface language. */
export function translateResultKeys(value: unknown, t: Translate): unknown {
  if (Array.isArray(value)) return value.map((v) => translateResultKeys(v, t));
  if (typeof value === 'string') return resultValueText(value, t);
  if (value === null || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) out[resultKeyText(k, t)] = translateResultKeys(v, t);
  return out;
}
