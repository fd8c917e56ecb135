// The constructor rule every model class shares: each declared member starts at
// its default, then takes the initialiser's value as it is (the same object, no
// conversion) when the initialiser has it; null counts as present, undeclared
// keys fall away. The declared members are the instance's own keys, so the
// member list cannot drift from the field declarations.
export function takeDeclared(target: object, init: object | null | undefined): void {
  if (!init) return;
  const source = init as Record<string, unknown>;
  const out = target as Record<string, unknown>;
  for (const key of Object.keys(out)) {
    if (Object.prototype.hasOwnProperty.call(source, key) && source[key] !== undefined) out[key] = source[key];
  }
}
