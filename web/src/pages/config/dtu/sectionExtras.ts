// Which subgroups of a form section the script table shows instead of the plain form.
export const isScriptTableSubgroup = (g: { key: string }): boolean => /^item_\d+$/.test(g.key);
export const plainSubgroups = <T extends { key: string }>(subgroups: readonly T[]): T[] => subgroups.filter((g) => !isScriptTableSubgroup(g));
