// Running many calls to the back end a few at a time.

/**
 * Runs `work` over `list`, at most `limit` at a time, in order of start. With
 * `stopOnError` no new item starts after a failure; the first failure is
 * thrown once the running ones are done.
 */
export async function eachLimited<T>(list: T[], limit: number, work: (item: T) => Promise<void>, stopOnError: boolean): Promise<void> {
  let next = 0;
  let failure: { error: unknown } | null = null;
  const lane = async () => {
    while (next < list.length && !(stopOnError && failure)) {
      const item = list[next++]!;
      try {
        await work(item);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, list.length) }, lane));
  if (failure) throw (failure as { error: unknown }).error;
}
