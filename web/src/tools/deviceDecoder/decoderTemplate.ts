// The payload decoder scripts that users paste into a network server's payload
// formatter or the Jyx gateway platform. All of them come from this one
// template: the same shared functions, a business decoder chosen by the kind of
// payload, and the same startup wrapper, filled in with each device's tables.
// The published texts are frozen in ./decoders (written by
// writeDecoderScripts.ts); a test keeps them equal to what this file builds.
//
// The scripts run in foreign engines, so they stay plain ECMAScript 5 and only
// use Number.isFinite, Object.assign, Object.keys and JSON beyond it. Every
// entry point answers an (empty or error) result for any input and never lets
// an exception escape: a formatter that throws drops the whole uplink.

type Field = { name: string; offset: number; size: number; signed?: true; scale: number; unit: string };
type Variant = { protocolVersion: number; length: number; fields: Field[] };

type Measurement = { kind: 'measurement'; fields: Field[] };
type EventKind = { kind: 'event'; stateKey: string; on: string; off: string };
type Rtu = { kind: 'rtu'; channels: 2 | 4 };
type Plain = { kind: 'reset' | 'fan' | 'sos' | 'soundLight' };
type Business = Measurement | EventKind | Rtu | Plain;

type StartupShape = 'measurement' | 'heartbeat' | 'script' | 'none' | 'disabled';

interface DecoderMember {
  key: string;
  code: number;
  /** "设备" of the business payload; none for the reset-only kinds. */
  name?: string;
  startupName: string;
  business: Business;
  startup: StartupShape;
  portRequired: boolean;
  rawOutput: boolean;
  /** Older firmware that still sends its startup report in protocol version 4. */
  decodeOnlyV4?: boolean;
}

const DISABLED_STARTUP_REASON = '当前固件未确认该型号会发送此格式的215包，保留业务codec，禁用自动注册';
const STARTUP_PORT = 215;

const f = (name: string, offset: number, size: number, signed: boolean, scale: number, unit: string): Field =>
  signed ? { name, offset, size, signed: true, scale, unit } : { name, offset, size, scale, unit };

const TEMP_HUM = [f('温度', 2, 2, true, 100, '°C'), f('湿度', 4, 2, false, 100, '%')];
const TEMP = [f('温度', 2, 2, true, 100, '°C')];

const measurement = (fields: Field[]): Measurement => ({ kind: 'measurement', fields });
const event = (stateKey: string, on: string, off: string): EventKind => ({ kind: 'event', stateKey, on, off });

function sensor(key: string, code: number, name: string, business: Business, startup: StartupShape, extra: Partial<DecoderMember> = {}): DecoderMember {
  return { key, code, name, startupName: name, business, startup, portRequired: false, rawOutput: false, ...extra };
}

function link(key: string, code: number, name: string | undefined, startupName: string, business: Business): DecoderMember {
  return { key, code, name, startupName, business, startup: 'script', portRequired: true, rawOutput: true };
}

export const DECODER_MEMBERS: readonly DecoderMember[] = [
  sensor('0x01', 0x01, 'Temperature & Humidity', measurement(TEMP_HUM), 'measurement', { decodeOnlyV4: true }),
  sensor('0x02', 0x02, 'Soil Temperature & Humidity', measurement(TEMP_HUM), 'measurement'),
  sensor(
    '0x03',
    0x03,
    'Temperature, Humidity & PM',
    measurement([...TEMP_HUM, f('PM2.5', 6, 2, false, 1, 'µg/m³'), f('PM10', 8, 2, false, 1, 'µg/m³')]),
    'measurement',
  ),
  sensor('0x04', 0x04, 'Temperature', measurement(TEMP), 'measurement'),
  sensor('0x05', 0x05, 'Light', measurement([f('光照', 2, 4, false, 1, 'lux')]), 'measurement'),
  sensor('0x06', 0x06, 'Pressure', measurement([f('气压', 2, 4, false, 1, 'Pa')]), 'measurement'),
  sensor('0x07', 0x07, 'Square Infrared', event('触发状态', '触发', '未触发'), 'heartbeat'),
  sensor('0x08', 0x08, 'Round Infrared', event('触发状态', '触发', '未触发'), 'disabled'),
  sensor('0x09', 0x09, 'Door Contact', event('门状态', '打开', '关闭'), 'heartbeat'),
  sensor('0x0A', 0x0a, 'Smoke', event('烟雾状态', '报警', '正常'), 'disabled'),
  sensor('0x0B', 0x0b, 'Switch Panel', event('开关状态', '按下', '松开'), 'disabled'),
  sensor('0x0C', 0x0c, 'Water Leak', event('漏水状态', '漏水', '正常'), 'heartbeat'),
  sensor('0x0D', 0x0d, 'Formaldehyde', measurement([f('甲醛', 2, 2, false, 100, 'mg/m³')]), 'disabled'),
  sensor('0x0E', 0x0e, 'Distance', measurement([f('距离', 2, 2, false, 1, 'mm')]), 'measurement'),
  link('0x10', 0x10, undefined, 'DTU', { kind: 'reset' }),
  link('0x11', 0x11, undefined, 'DTU PA', { kind: 'reset' }),
  link('0x12', 0x12, undefined, 'DTU Low', { kind: 'reset' }),
  link('0x13', 0x13, 'RTU HAQ', 'RTU HAQ', { kind: 'rtu', channels: 2 }),
  link('0x14', 0x14, 'RTU HEK', 'RTU HEK', { kind: 'rtu', channels: 4 }),
  link('0x15', 0x15, 'RTU HIJ', 'RTU HIJ', { kind: 'rtu', channels: 4 }),
  link('0x16', 0x16, 'RTU HUZ', 'RTU HUZ', { kind: 'rtu', channels: 4 }),
  link('0x17', 0x17, undefined, 'DTU', { kind: 'reset' }),
  link('0x18', 0x18, undefined, 'DTU-NUD', { kind: 'reset' }),
  link('0x19', 0x19, 'RTU HAQ PA', 'RTU HAQ PA', { kind: 'rtu', channels: 2 }),
  link('0x1A', 0x1a, 'RTU HUZ PA', 'RTU HUZ PA', { kind: 'rtu', channels: 4 }),
  sensor('0x30', 0x30, 'PT100 Temperature', measurement(TEMP), 'measurement'),
  sensor(
    '0x31',
    0x31,
    'Residual Chlorine',
    measurement([
      f('温度', 2, 2, true, 10, '°C'),
      f('pH', 4, 2, true, 100, ''),
      f('次氯酸', 6, 2, true, 100, 'mg/L'),
      f('余氯', 8, 2, true, 100, 'mg/L'),
    ]),
    'measurement',
  ),
  { key: '0x32', code: 0x32, startupName: 'AT', business: { kind: 'reset' }, startup: 'disabled', portRequired: false, rawOutput: true },
  sensor('0x33', 0x33, '风机', { kind: 'fan' }, 'none', { startupName: 'Fan' }),
  sensor('0x34', 0x34, 'SOS', { kind: 'sos' }, 'none', { startupName: 'SOS Button' }),
  sensor(
    '0x35',
    0x35,
    'Air Quality',
    measurement([
      ...TEMP_HUM,
      f('TVOC', 6, 2, false, 100, 'ppm'),
      f('气压', 8, 4, false, 100, 'Pa'),
      f('CO2', 12, 2, false, 1, 'ppm'),
      f('PM2.5', 14, 2, false, 1, 'µg/m³'),
      f('气体浓度', 16, 2, false, 100, 'ppm'),
    ]),
    'measurement',
  ),
  sensor('0x36', 0x36, '声光报警器', { kind: 'soundLight' }, 'heartbeat', { startupName: 'Sound & Light Alarm' }),
];

// ---- startup report -------------------------------------------------------

/** The fields of a startup report; the battery is always its last byte. */
function startupVariant(member: DecoderMember, protocolVersion: number): Variant {
  const { business } = member;
  switch (member.startup) {
    case 'measurement': {
      if (business.kind !== 'measurement') throw new Error(`${member.key}: limits need measured fields`);
      const fields = [f('发送周期', 4, 3, false, 1, 's'), f('采集周期', 7, 3, false, 1, 's')];
      let offset = 10;
      for (const m of business.fields) {
        for (const suffix of ['上限', '下限', '变化阈值']) {
          fields.push(f(m.name + suffix, offset, m.size, m.signed === true, m.scale, m.unit));
          offset += m.size;
        }
      }
      return { protocolVersion, length: offset + 1, fields };
    }
    case 'heartbeat':
      return { protocolVersion, length: 11, fields: [f('心跳周期', 4, 3, false, 1, 's')] };
    case 'script':
      return { protocolVersion, length: 9, fields: [f('启用脚本', 4, 4, false, 1, '')] };
    default:
      return { protocolVersion, length: 5, fields: [] };
  }
}

function startupRule(member: DecoderMember): Record<string, unknown> {
  const base = { enabled: member.startup !== 'disabled', fPort: STARTUP_PORT, typeOffset: 0, versionOffset: 1 };
  if (member.startup === 'disabled') return { ...base, variants: [], reason: DISABLED_STARTUP_REASON };
  const rule: Record<string, unknown> = { ...base, variants: [startupVariant(member, 6)] };
  if (member.decodeOnlyV4) rule.decodeOnlyVariants = [startupVariant(member, 4)];
  return rule;
}

// ---- script text ------------------------------------------------------------

const js = JSON.stringify;

function sharedFunctions(code: number, rawOutput: boolean): string[] {
  return [
    String.raw`function parseBytes(v){try{var r=[],i,n,s;if(/Array\]$/.test(Object.prototype.toString.call(v))){for(i=0;i<v.length;i++){n=v[i];if(typeof n==="string"&&n.trim()!==""){n=Number(n);}if(typeof n!=="number"||!Number.isFinite(n)||Math.floor(n)!==n||n<0||n>255){return[];}r.push(n);}return r;}s=String(v===undefined||v===null?"":v).trim();if(s.charAt(0)==="["){try{return parseBytes(JSON.parse(s));}catch(e){return[];}}s=s.replace(/^0x/i,"").replace(/[\s,;:-]/g,"");if(!/^(?:[0-9a-fA-F]{2})+$/.test(s)){return[];}for(i=0;i<s.length;i+=2){r.push(parseInt(s.substr(i,2),16));}return r;}catch(e){return[];}}`,
    'function readInt(b,o,n,s){var v=0,i;for(i=0;i<n;i++){v=v*256+(b[o+i]||0);}if(s&&v>=Math.pow(2,8*n-1)){v-=Math.pow(2,8*n);}return v;}',
    'function toHex(b){var r=[],i,h;for(i=0;i<b.length;i++){h=(b[i]&255).toString(16).toUpperCase();r.push(h.length<2?"0"+h:h);}return r.join(" ");}',
    `function stripLength(b){if(b.length>1&&b[0]===b.length-1&&b[1]===${code}){return b.slice(1);}return b;}`,
    'function scaledValue(v,d,u){var x=Math.round(v/d*10000)/10000;if(u===""||u===undefined){return x;}return String(x)+(u==="°C"||u==="%"?"":" ")+u;}',
    'function batteryLevel(x){var n=Math.round(x);n=n>4?4:n>0?n:0;return{"电量":n*25+"%"};}',
    'function resetReason(x){if(x===0){return"正常启动";}if(x&4){return"看门狗重启";}if(x&2){return"软件重启";}if(x&1){return"硬件重启";}return"未知重启";}',
    'function getPort(d){var s=[d],k=["fPort","FPort","fport","f_port","port"],i,j,v;if(d&&typeof d==="object"){s.push(d.variables,d.tags,d.config);}for(i=0;i<s.length;i++){if(s[i]&&typeof s[i]==="object"){for(j=0;j<k.length;j++){v=s[i][k[j]];if(v!==undefined&&v!==null&&v!==""){return Number(v);}}}}return undefined;}',
    'function decodeUplink(input){try{var i=input&&typeof input==="object"?input:{};return{data:decode(i.bytes,i.fPort)};}catch(e){return{data:{},errors:["Payload decoding failed"]};}}',
    'function encodeDownlink(input){var e1="Provide data.bytes as a non-empty byte array; command encoding is not defined",e2="data.bytes must contain integers from 0 to 255";try{var b=input&&typeof input==="object"&&input.data?input.data.bytes:undefined,i,n;if(!Array.isArray(b)||b.length===0||b.length>255){return{errors:[e1]};}for(i=0;i<b.length;i++){n=b[i];if(typeof n!=="number"||!Number.isFinite(n)||Math.floor(n)!==n||n<0||n>255){return{errors:[e2]};}}return{bytes:b.slice()};}catch(e){return{errors:[e1]};}}',
    `function Jyx_Decode(bytes,meta){try{var m=meta,a,p,o;if(typeof m==="string"){try{m=JSON.parse(m);}catch(e){m={};}}if(m===undefined||m===null){m={};}a=parseBytes(bytes);if(a.length===0){return JSON.stringify({"错误":"数据为空"});}p=getPort(m);o=decode(a,p);if(o&&Object.keys(o).length>0){return JSON.stringify(o);}if(${rawOutput}||p===51||p===52||(a[0]===206&&a[1]===222)){return"{}";}return JSON.stringify({"数据":toHex(a)});}catch(e){return JSON.stringify({"错误":"解析失败"});}}`,
  ];
}

// Business decoders see the bytes after the length prefix is removed, and the
// port as a number (NaN when there is none).
const PORT = 'p=port===undefined||port===null||port===""?NaN:Number(port)';
const PREFIX = `var b=stripLength(parseBytes(input)),${PORT};if(b.length===0){return{};}if(p===214&&b.length===1){return{"状态":resetReason(b[0])};}`;
const STATE = '"状态":b[1]!==0?"报警":"正常"';

const RTU_CHANNELS: Record<2 | 4, unknown[][]> = {
  2: [
    ['电流1', 0, 'mA'],
    ['电压1', 0, 'V'],
    ['数字输入1', 1, '高', '低'],
    ['数字输入2', 1, '高', '低'],
    ['电压输出1', 2, '有输出', '无输出'],
    ['电压输出2', 2, '有输出', '无输出'],
  ],
  4: [
    ['电流1', 0, 'mA'],
    ['电流2', 0, 'mA'],
    ['电压1', 0, 'V'],
    ['电压2', 0, 'V'],
    ...[1, 2, 3, 4].map((n) => [`数字输入${n}`, 1, '高', '低']),
    ...[1, 2, 3, 4].map((n) => [`继电器${n}`, 3, '闭合', '断开']),
  ],
};

function devicePart(member: DecoderMember): string[] {
  const { business, code } = member;
  const name = js(member.name ?? '');
  switch (business.kind) {
    case 'measurement': {
      const length = 2 + business.fields.reduce((sum, m) => sum + m.size, 0) + 1;
      return [
        `var fields=${js(business.fields)};`,
        `function decode(input,port){${PREFIX}if(b.length!==${length}||b[0]!==${code}){return{};}var o={"设备":${name},${STATE}},i,f;for(i=0;i<fields.length;i++){f=fields[i];o[f.name]=scaledValue(readInt(b,f.offset,f.size,f.signed===true),f.scale,f.unit);}return Object.assign(o,batteryLevel(b[b.length-1]));}`,
      ];
    }
    case 'event':
      return [
        `function decode(input,port){${PREFIX}if(b.length!==4||b[0]!==${code}){return{};}var o={"设备":${name},${STATE}};o[${js(business.stateKey)}]=b[2]!==0?${js(business.on)}:${js(business.off)};return Object.assign(o,batteryLevel(b[3]));}`,
      ];
    case 'rtu': {
      const length = business.channels === 2 ? 18 : 32;
      return [
        'function eventText(f,g){var n=[["超过上限","低于下限","变化超过阈值","恢复正常"],["上升沿","下降沿"],["有输出","无输出"],["闭合","断开"]][g],r=[],i;for(i=0;i<n.length;i++){if(f&(1<<i)){r.push(n[i]);}}return r.length?r.join(" + "):"无";}',
        `function decode(input,port){var ${PORT},b,c,o,i,k,x,t;if(p!==214&&p!==220&&p!==33&&p!==34){return{};}b=stripLength(parseBytes(input));if(b.length===0){return{};}if(p===214&&b.length===1){return{"状态":resetReason(b[0])};}if(b.length!==${length}||b[0]!==${code}){return{};}t=b[1];if(!((p===220&&t===0)||(p===33&&t===1)||(p===34&&t===3))){return{};}c=${js(RTU_CHANNELS[business.channels])};o={"设备":${name},"包类型":t===0?"周期包":t===1?"事件包":"周期+事件包"};k=2;for(i=0;i<c.length;i++){x=c[i];o[x[0]+"事件"]=eventText(b[k],x[1]);if(x[1]===0){o[x[0]]=scaledValue(readInt(b,k+1,2,false),1000,x[2]);k+=3;}else{o[x[0]]=b[k+1]!==0?x[2]:x[3];k+=2;}}o["电源电压"]=scaledValue(readInt(b,k,2,false),100,"V");return o;}`,
      ];
    }
    case 'reset':
      return [`function decode(input,port){${PREFIX}return{};}`];
    case 'fan':
      return [
        'function crc16(b,n){var c=65535,i,j;for(i=0;i<n;i++){c^=b[i];for(j=0;j<8;j++){c=c&1?(c>>>1)^40961:c>>>1;}}return c;}',
        `function decode(input,port){${PREFIX}var o={"设备":"风机"},n=b.length;if(n<5||b[0]!==71){o["数据"]=toHex(b);return o;}o["帧长度"]=b[1];o["命令"]=b[2]===1?"开关控制":b[2]===2?"读取状态":b[2]===3?"状态上报":"未知";o["命令数据"]=b[3];if(b[2]===3){o["风机状态"]=b[3]===1?"开启":b[3]===2?"关闭":"未知";}if(n===b[1]+4){o["校验"]=crc16(b,n-2)===(b[n-2]|(b[n-1]<<8))?"正常":"异常";}return o;}`,
      ];
    case 'sos':
      return [
        `function decode(input,port){${PREFIX}if(b.length<6||b[0]!==52){return{};}var o={"设备":"SOS","状态":b[3]===1?"报警":"正常","上报类型":b[1]===0?"周期上报":b[1]===1?"报警上报":"未知","模式":b[2],"按键状态":b[4]===1?"按下":"松开"};return Object.assign(o,batteryLevel(b[5]));}`,
      ];
    case 'soundLight':
      return [
        'var outputs=["白灯","蓝灯","绿灯","黄灯","红灯","蜂鸣器"],sources=["无","外部","平台"];',
        `function decode(input,port){${PREFIX}if(b.length!==15||b[0]!==54||(b[1]!==0&&b[1]!==1)){return{};}var o={"设备":"声光报警器","状态":b[1]===1?"报警":"正常"},i,s,a;for(i=0;i<outputs.length;i++){s=b[2+2*i];a=b[3+2*i];if(s>2||(a!==0&&a!==1)){return{};}o[outputs[i]+"控制来源"]=sources[s];o[outputs[i]]=a===1?"开启":"关闭";}return Object.assign(o,batteryLevel(b[14]));}`,
      ];
  }
}

// The device reports itself after power-on on FPort 215; everything else goes
// to the business decoder. Without a port the startup report is tried first.
function startupWrapper(portRequired: boolean): string[] {
  return [
    'var decodeBusiness=decode;',
    'decode=function(input,port){',
    '  var hasPort=port!==undefined&&port!==null&&port!=="",b,list,v,o,i,f;',
    `  if(${portRequired}&&!hasPort){return{};}`,
    '  if(hasPort&&Number(port)!==startupRule.fPort){return decodeBusiness(input,port);}',
    '  b=parseBytes(input);',
    '  if(b[startupRule.typeOffset]!==startupType){return hasPort?{}:decodeBusiness(input,port);}',
    '  list=(startupRule.enabled?startupRule.variants:[]).concat(startupRule.decodeOnlyVariants||[]);',
    '  v=null;',
    '  for(i=0;i<list.length;i++){if(b.length===list[i].length&&b[startupRule.versionOffset]===list[i].protocolVersion){v=list[i];}}',
    '  if(!v){return hasPort?{}:decodeBusiness(input,port);}',
    '  o={"设备":startupName,"状态":"上电","配置协议版本":b[1],"固件版本":b[2]+"."+b[3]};',
    '  for(i=0;i<v.fields.length;i++){f=v.fields[i];o[f.name]=scaledValue(readInt(b,f.offset,f.size,f.signed===true),f.scale,f.unit);}',
    '  return Object.assign(o,batteryLevel(b[b.length-1]));',
    '};',
  ];
}

/** The published text of one member's script: CR LF line ends, one after the last line. */
export function buildDecoderScript(member: DecoderMember): string {
  const lines = [
    ...sharedFunctions(member.code, member.rawOutput),
    '',
    ...devicePart(member),
    '',
    `var startupRule=${js(startupRule(member))},startupName=${js(member.startupName)},startupType=${member.code};`,
    ...startupWrapper(member.portRequired),
  ];
  return lines.map((line) => `${line}\r\n`).join('');
}
