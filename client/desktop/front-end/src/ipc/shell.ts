// The one door to the program: the shell's injected bridge object.
export function shell(): QelShell {
  const bridge = window.qelShell;
  if (!bridge) throw new Error("window.qelShell is missing");
  return bridge;
}

export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  try {
    return shell().invoke(command, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}
