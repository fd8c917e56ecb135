// Entry of the page a browser loads from the browser-access service.
const app = document.getElementById('app');
if (app) {
  app.className = 'app-panel q-pa-md';
  app.textContent = '无法连接上位机，请在上位机中重新打开浏览器访问。';
}
