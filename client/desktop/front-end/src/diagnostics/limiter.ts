// Runs at most `width` tasks at once; the others wait, in the order asked.
export type Limiter = <T>(task: () => Promise<T>) => Promise<T>;

export function limiter(width: number): Limiter {
  let running = 0;
  const waiting: Array<() => void> = [];
  const next = () => {
    if (running >= width || waiting.length === 0) return;
    running++;
    waiting.shift()!();
  };
  return <T>(task: () => Promise<T>) =>
    new Promise<T>((ok, fail) => {
      waiting.push(() => {
        const done = () => {
          running--;
          next();
        };
        task().then(
          (value) => (done(), ok(value)),
          (err) => (done(), fail(err)),
        );
      });
      next();
    });
}
