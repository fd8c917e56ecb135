// Automation attributes of a form control, derived from its data path: the
// harness finds "lorawan.sf" as kind "parameter", id "lorawan.sf";
// "lorawan.channel.start" as id "lorawan.channel", part "start"; array
// indices become "slot_<n>".
export { parameterAttributes as parameterAttrs } from '@/automation/hooks';
