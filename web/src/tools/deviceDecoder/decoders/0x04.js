function parseBytes(v){try{var r=[],i,n,s;if(/Array\]$/.test(Object.prototype.toString.call(v))){for(i=0;i<v.length;i++){n=v[i];if(typeof n==="string"&&n.trim()!==""){n=Number(n);}if(typeof n!=="number"||!Number.isFinite(n)||Math.floor(n)!==n||n<0||n>255){return[];}r.push(n);}return r;}s=String(v===undefined||v===null?"":v).trim();if(s.charAt(0)==="["){try{return parseBytes(JSON.parse(s));}catch(e){return[];}}s=s.replace(/^0x/i,"").replace(/[\s,;:-]/g,"");if(!/^(?:[0-9a-fA-F]{2})+$/.test(s)){return[];}for(i=0;i<s.length;i+=2){r.push(parseInt(s.substr(i,2),16));}return r;}catch(e){return[];}}
function readInt(b,o,n,s){var v=0,i;for(i=0;i<n;i++){v=v*256+(b[o+i]||0);}if(s&&v>=Math.pow(2,8*n-1)){v-=Math.pow(2,8*n);}return v;}
function toHex(b){var r=[],i,h;for(i=0;i<b.length;i++){h=(b[i]&255).toString(16).toUpperCase();r.push(h.length<2?"0"+h:h);}return r.join(" ");}
function stripLength(b){if(b.length>1&&b[0]===b.length-1&&b[1]===4){return b.slice(1);}return b;}
function scaledValue(v,d,u){var x=Math.round(v/d*10000)/10000;if(u===""||u===undefined){return x;}return String(x)+(u==="°C"||u==="%"?"":" ")+u;}
function batteryLevel(x){var n=Math.round(x);n=n>4?4:n>0?n:0;return{"电量":n*25+"%"};}
function resetReason(x){if(x===0){return"正常启动";}if(x&4){return"看门狗重启";}if(x&2){return"软件重启";}if(x&1){return"硬件重启";}return"未知重启";}
function getPort(d){var s=[d],k=["fPort","FPort","fport","f_port","port"],i,j,v;if(d&&typeof d==="object"){s.push(d.variables,d.tags,d.config);}for(i=0;i<s.length;i++){if(s[i]&&typeof s[i]==="object"){for(j=0;j<k.length;j++){v=s[i][k[j]];if(v!==undefined&&v!==null&&v!==""){return Number(v);}}}}return undefined;}
function decodeUplink(input){try{var i=input&&typeof input==="object"?input:{};return{data:decode(i.bytes,i.fPort)};}catch(e){return{data:{},errors:["Payload decoding failed"]};}}
function encodeDownlink(input){var e1="Provide data.bytes as a non-empty byte array; command encoding is not defined",e2="data.bytes must contain integers from 0 to 255";try{var b=input&&typeof input==="object"&&input.data?input.data.bytes:undefined,i,n;if(!Array.isArray(b)||b.length===0||b.length>255){return{errors:[e1]};}for(i=0;i<b.length;i++){n=b[i];if(typeof n!=="number"||!Number.isFinite(n)||Math.floor(n)!==n||n<0||n>255){return{errors:[e2]};}}return{bytes:b.slice()};}catch(e){return{errors:[e1]};}}
function Jyx_Decode(bytes,meta){try{var m=meta,a,p,o;if(typeof m==="string"){try{m=JSON.parse(m);}catch(e){m={};}}if(m===undefined||m===null){m={};}a=parseBytes(bytes);if(a.length===0){return JSON.stringify({"错误":"数据为空"});}p=getPort(m);o=decode(a,p);if(o&&Object.keys(o).length>0){return JSON.stringify(o);}if(false||p===51||p===52||(a[0]===206&&a[1]===222)){return"{}";}return JSON.stringify({"数据":toHex(a)});}catch(e){return JSON.stringify({"错误":"解析失败"});}}

var fields=[{"name":"温度","offset":2,"size":2,"signed":true,"scale":100,"unit":"°C"}];
function decode(input,port){var b=stripLength(parseBytes(input)),p=port===undefined||port===null||port===""?NaN:Number(port);if(b.length===0){return{};}if(p===214&&b.length===1){return{"状态":resetReason(b[0])};}if(b.length!==5||b[0]!==4){return{};}var o={"设备":"Temperature","状态":b[1]!==0?"报警":"正常"},i,f;for(i=0;i<fields.length;i++){f=fields[i];o[f.name]=scaledValue(readInt(b,f.offset,f.size,f.signed===true),f.scale,f.unit);}return Object.assign(o,batteryLevel(b[b.length-1]));}

var startupRule={"enabled":true,"fPort":215,"typeOffset":0,"versionOffset":1,"variants":[{"protocolVersion":6,"length":17,"fields":[{"name":"发送周期","offset":4,"size":3,"scale":1,"unit":"s"},{"name":"采集周期","offset":7,"size":3,"scale":1,"unit":"s"},{"name":"温度上限","offset":10,"size":2,"signed":true,"scale":100,"unit":"°C"},{"name":"温度下限","offset":12,"size":2,"signed":true,"scale":100,"unit":"°C"},{"name":"温度变化阈值","offset":14,"size":2,"signed":true,"scale":100,"unit":"°C"}]}]},startupName="Temperature",startupType=4;
var decodeBusiness=decode;
decode=function(input,port){
  var hasPort=port!==undefined&&port!==null&&port!=="",b,list,v,o,i,f;
  if(false&&!hasPort){return{};}
  if(hasPort&&Number(port)!==startupRule.fPort){return decodeBusiness(input,port);}
  b=parseBytes(input);
  if(b[startupRule.typeOffset]!==startupType){return hasPort?{}:decodeBusiness(input,port);}
  list=(startupRule.enabled?startupRule.variants:[]).concat(startupRule.decodeOnlyVariants||[]);
  v=null;
  for(i=0;i<list.length;i++){if(b.length===list[i].length&&b[startupRule.versionOffset]===list[i].protocolVersion){v=list[i];}}
  if(!v){return hasPort?{}:decodeBusiness(input,port);}
  o={"设备":startupName,"状态":"上电","配置协议版本":b[1],"固件版本":b[2]+"."+b[3]};
  for(i=0;i<v.fields.length;i++){f=v.fields[i];o[f.name]=scaledValue(readInt(b,f.offset,f.size,f.signed===true),f.scale,f.unit);}
  return Object.assign(o,batteryLevel(b[b.length-1]));
};
