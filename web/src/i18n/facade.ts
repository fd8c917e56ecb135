// For pages that load the language module on demand.
export { default, langKeys, setLang, t } from './index';
