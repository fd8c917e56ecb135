// The serial port taken from every other serial user while the session runs.
// Held only once the serial store has granted it: a refused acquire leaves
// nothing to give back, and a release gives it back at most once.
interface ExclusiveLockDeps {
  acquire(): Promise<void>;
  release(): void;
}

export function createExclusiveLock(deps: ExclusiveLockDeps) {
  let held = false;

  async function take(): Promise<void> {
    await deps.acquire();
    held = true;
  }

  function release(): void {
    if (!held) return;
    held = false;
    deps.release();
  }

  return { take, release, held: () => held };
}
