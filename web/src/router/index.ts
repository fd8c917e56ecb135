import { createRouter, createWebHistory, type RouteRecordRaw, type Router, type RouterHistory } from 'vue-router';
import { CLASSIC_CONFIG_ROUTE, HOME_ROUTE, desktopModules } from '@/modules/desktopModules';
import { readClassicConfigMode } from '@/utils/configMode';
import { notify } from '@/ui/notify';
import { modbusToolPages } from '@/tools/modbus';
import DesktopHome from '@/pages/home/DesktopHome.vue';

export { CLASSIC_CONFIG_ROUTE };

type PageLoader = () => Promise<unknown>;

// Each page but the home page (the first screen) is its own unit, loaded on
// the first navigation to it.
const modulePages: Record<string, PageLoader> = {
  serialAssistant: () => import('@/pages/serialAssistant/DesktopSerialAssistant.vue'),
  serialConfig: () => import('@/pages/config/DesktopConfigPage.vue'),
  bluetoothConfig: () => import('@/pages/config/DesktopConfigPage.vue'),
  toolbox: () => import('@/tools/DesktopToolsHubPage.vue'),
  gatewayLoad: () => import('@/tools/gatewayLoad/DesktopGatewayLoadPage.vue'),
  ...modbusToolPages,
};
const modulePlaceholder: PageLoader = () => import('@/pages/DesktopModulePage.vue');
// One configuration page serves every link; its route says which.
const modulePageProps: Record<string, Record<string, unknown>> = {
  serialConfig: { link: 'serial' },
  bluetoothConfig: { link: 'bluetooth' },
};

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: HOME_ROUTE },
  { path: HOME_ROUTE, component: DesktopHome },
  { path: '/desktop/private-protocol', component: () => import('@/tools/privateProtocol/DesktopPrivateProtocolPage.vue') },
  ...desktopModules.map((m) => ({ path: m.route, component: modulePages[m.key] ?? modulePlaceholder, props: modulePageProps[m.key] ?? false })),
  { path: '/:pathMatch(.*)*', redirect: HOME_ROUTE },
] as RouteRecordRaw[];

export function installGuards(router: Router): void {
  router.beforeEach((to) => {
    if (to.path === HOME_ROUTE && readClassicConfigMode()) return CLASSIC_CONFIG_ROUTE;
    return true;
  });
  router.afterEach(() => {
    notify.dismissRestartRequired();
  });
}

export function createAppRouter(history: RouterHistory = createWebHistory()): Router {
  const router = createRouter({ history, routes });
  installGuards(router);
  return router;
}

const router = createAppRouter();
export default router;
