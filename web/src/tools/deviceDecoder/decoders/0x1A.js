function parseBytes(v){try{var r=[],i,n,s;if(/Array\]$/.test(Object.prototype.toString.call(v))){for(i=0;i<v.length;i++){n=v[i];if(typeof n==="string"&&n.trim()!==""){n=Number(n);}if(typeof n!=="number"||!Number.isFinite(n)||Math.floor(n)!==n||n<0||n>255){return[];}r.push(n);}return r;}s=String(v===undefined||v===null?"":v).trim();if(s.charAt(0)==="["){try{return parseBytes(JSON.parse(s));}catch(e){return[];}}s=s.replace(/^0x/i,"").replace(/[\s,;:-]/g,"");if(!/^(?:[0-9a-fA-F]{2})+$/.test(s)){return[];}for(i=0;i<s.length;i+=2){r.push(parseInt(s.substr(i,2),16));}return r;}catch(e){return[];}}
function readInt(b,o,n,s){var v=0,i;for(i=0;i<n;i++){v=v*256+(b[o+i]||0);}if(s&&v>=Math.pow(2,8*n-1)){v-=Math.pow(2,8*n);}return v;}
function toHex(b){var r=[],i,h;for(i=0;i<b.length;i++){h=(b[i]&255).toString(16).toUpperCase();r.push(h.length<2?"0"+h:h);}return r.join(" ");}
function stripLength(b){if(b.length>1&&b[0]===b.length-1&&b[1]===26){return b.slice(1);}return b;}
function scaledValue(v,d,u){var x=Math.round(v/d*10000)/10000;if(u===""||u===undefined){return x;}return String(x)+(u==="°C"||u==="%"?"":" ")+u;}
function batteryLevel(x){var n=Math.round(x);n=n>4?4:n>0?n:0;return{"电量":n*25+"%"};}
function resetReason(x){if(x===0){return"正常启动";}if(x&4){return"看门狗重启";}if(x&2){return"软件重启";}if(x&1){return"硬件重启";}return"未知重启";}
function getPort(d){var s=[d],k=["fPort","FPort","fport","f_port","port"],i,j,v;if(d&&typeof d==="object"){s.push(d.variables,d.tags,d.config);}for(i=0;i<s.length;i++){if(s[i]&&typeof s[i]==="object"){for(j=0;j<k.length;j++){v=s[i][k[j]];if(v!==undefined&&v!==null&&v!==""){return Number(v);}}}}return undefined;}
function decodeUplink(input){try{var i=input&&typeof input==="object"?input:{};return{data:decode(i.bytes,i.fPort)};}catch(e){return{data:{},errors:["Payload decoding failed"]};}}
function encodeDownlink(input){var e1="Provide data.bytes as a non-empty byte array; command encoding is not defined",e2="data.bytes must contain integers from 0 to 255";try{var b=input&&typeof input==="object"&&input.data?input.data.bytes:undefined,i,n;if(!Array.isArray(b)||b.length===0||b.length>255){return{errors:[e1]};}for(i=0;i<b.length;i++){n=b[i];if(typeof n!=="number"||!Number.isFinite(n)||Math.floor(n)!==n||n<0||n>255){return{errors:[e2]};}}return{bytes:b.slice()};}catch(e){return{errors:[e1]};}}
function Jyx_Decode(bytes,meta){try{var m=meta,a,p,o;if(typeof m==="string"){try{m=JSON.parse(m);}catch(e){m={};}}if(m===undefined||m===null){m={};}a=parseBytes(bytes);if(a.length===0){return JSON.stringify({"错误":"数据为空"});}p=getPort(m);o=decode(a,p);if(o&&Object.keys(o).length>0){return JSON.stringify(o);}if(true||p===51||p===52||(a[0]===206&&a[1]===222)){return"{}";}return JSON.stringify({"数据":toHex(a)});}catch(e){return JSON.stringify({"错误":"解析失败"});}}

function eventText(f,g){var n=[["超过上限","低于下限","变化超过阈值","恢复正常"],["上升沿","下降沿"],["有输出","无输出"],["闭合","断开"]][g],r=[],i;for(i=0;i<n.length;i++){if(f&(1<<i)){r.push(n[i]);}}return r.length?r.join(" + "):"无";}
function decode(input,port){var p=port===undefined||port===null||port===""?NaN:Number(port),b,c,o,i,k,x,t;if(p!==214&&p!==220&&p!==33&&p!==34){return{};}b=stripLength(parseBytes(input));if(b.length===0){return{};}if(p===214&&b.length===1){return{"状态":resetReason(b[0])};}if(b.length!==32||b[0]!==26){return{};}t=b[1];if(!((p===220&&t===0)||(p===33&&t===1)||(p===34&&t===3))){return{};}c=[["电流1",0,"mA"],["电流2",0,"mA"],["电压1",0,"V"],["电压2",0,"V"],["数字输入1",1,"高","低"],["数字输入2",1,"高","低"],["数字输入3",1,"高","低"],["数字输入4",1,"高","低"],["继电器1",3,"闭合","断开"],["继电器2",3,"闭合","断开"],["继电器3",3,"闭合","断开"],["继电器4",3,"闭合","断开"]];o={"设备":"RTU HUZ PA","包类型":t===0?"周期包":t===1?"事件包":"周期+事件包"};k=2;for(i=0;i<c.length;i++){x=c[i];o[x[0]+"事件"]=eventText(b[k],x[1]);if(x[1]===0){o[x[0]]=scaledValue(readInt(b,k+1,2,false),1000,x[2]);k+=3;}else{o[x[0]]=b[k+1]!==0?x[2]:x[3];k+=2;}}o["电源电压"]=scaledValue(readInt(b,k,2,false),100,"V");return o;}

var startupRule={"enabled":true,"fPort":215,"typeOffset":0,"versionOffset":1,"variants":[{"protocolVersion":6,"length":9,"fields":[{"name":"启用脚本","offset":4,"size":4,"scale":1,"unit":""}]}]},startupName="RTU HUZ PA",startupType=26;
var decodeBusiness=decode;
decode=function(input,port){
  var hasPort=port!==undefined&&port!==null&&port!=="",b,list,v,o,i,f;
  if(true&&!hasPort){return{};}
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
