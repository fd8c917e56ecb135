// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import i18n, { setLang } from '@/i18n';
import { DECODER_ENTRIES, runDecoder } from './deviceDecoder';
import { resultKeyText, resultValueText, translateResultKeys } from './resultKeys';

const t = (key: string, params?: Record<string, unknown>) => (params ? i18n.global.t(key, params) : i18n.global.t(key));

describe('decoder result keys in the interface language', () => {
  it.each([
    ['温度', 'Temperature', '溫度'],
    ['温度上限', 'Temperature upper limit', '溫度上限'],
    ['湿度变化阈值', 'Humidity change threshold', '溼度變化閾值'],
    ['电流1', 'Current 1', '電流1'],
    ['电压输出2事件', 'Voltage output 2 event', '電壓輸出2事件'],
    ['红灯控制来源', 'Red light control source', '紅燈控制來源'],
    ['PM2.5下限', 'PM2.5 lower limit', 'PM2.5下限'],
    ['CO2', 'CO2', 'CO2'],
    ['不认识的键', '不认识的键', '不认识的键'],
  ])('%s reads %s in English and %s in Traditional Chinese, and itself in Chinese', (key, en, cht) => {
    setLang('en');
    expect(resultKeyText(key, t)).toBe(en);
    setLang('cht');
    expect(resultKeyText(key, t)).toBe(cht);
    setLang('zh');
    expect(resultKeyText(key, t)).toBe(key);
  });

  it.each([
    ['报警', 'Alarm'],
    ['上升沿 + 下降沿', 'Rising edge + Falling edge'],
    ['21.5°C', '21.5°C'],
    ['Temperature & Humidity', 'Temperature & Humidity'],
    ['上升沿 + 什么', '上升沿 + 什么'],
  ])('the value %s reads %s in English', (value, en) => {
    setLang('en');
    expect(resultValueText(value, t)).toBe(en);
    setLang('zh');
    expect(resultValueText(value, t)).toBe(value);
  });

  it('every field name a shipped script writes is known, and Chinese shows the script output unchanged', () => {
    const unknown = new Set<string>();
    setLang('en');
    for (const entry of DECODER_ENTRIES) {
      // Field tables hold {"name":"…"}, channel tables ["…",group,…], object literals {"…": or ,"…":
      const forms = /"name":"([^"]+)"|\["([^"]*[\u4e00-\u9fff][^"]*)",\d|[{,]"([^"]*[\u4e00-\u9fff][^"]*)":/g;
      for (const m of entry.source.matchAll(forms)) {
        const key = m[1] ?? m[2] ?? m[3];
        if (resultKeyText(key, t) === key && /[\u4e00-\u9fff]/.test(key)) unknown.add(key);
      }
    }
    expect([...unknown]).toEqual([]);
    const entry = DECODER_ENTRIES.find((e) => e.deviceType === '0x01')!;
    const run = runDecoder(entry.source, '01 00 0866 1194 04', '1');
    expect(run.ok).toBe(true);
    if (!run.ok) return;
    expect(Object.keys((run.value as { data: object }).data)).toContain('温度');
    setLang('zh');
    expect(JSON.stringify(translateResultKeys(run.value, t), null, 2)).toBe(run.text);
    setLang('en');
    expect(Object.keys((translateResultKeys(run.value, t) as { data: object }).data)).toEqual(
      Object.keys((run.value as { data: object }).data).map((k) => resultKeyText(k, t)),
    );
  });
});
