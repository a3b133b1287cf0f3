import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import type { SeriesRecord } from "../charts/series";
import { liveLoader, type SeriesLoader } from "./loader";
import { sumSeries } from "./sum";

type SeriesSource = { loader: SeriesLoader; prefetched?: ReadonlyMap<string, SeriesRecord> };

// One live loader for the page's life; a screen may put another in force.
const pageLoader = liveLoader();
const Source = createContext<SeriesSource>({ loader: pageLoader });

export function SeriesSourceProvider({
  loader,
  prefetched,
  children,
}: {
  loader?: SeriesLoader;
  prefetched?: ReadonlyMap<string, SeriesRecord>;
  children: ReactNode;
}) {
  const value = useMemo(() => ({ loader: loader ?? pageLoader, prefetched }), [loader, prefetched]);
  return <Source.Provider value={value}>{children}</Source.Provider>;
}

// The records of the references once all are there; null while any loads or is missing.
export function useSummedSeries(refs: readonly string[]): SeriesRecord | null {
  const { loader, prefetched } = useContext(Source);
  const key = refs.join("\n");
  const [record, setRecord] = useState<SeriesRecord | null>(null);
  useEffect(() => {
    let alive = true;
    setRecord(null);
    const list = key === "" ? [] : key.split("\n");
    Promise.all(list.map((ref) => prefetched?.get(ref) ?? loader(ref))).then((records) => {
      if (!alive || records.some((r) => r === null)) return;
      setRecord(sumSeries(records as SeriesRecord[]));
    });
    return () => {
      alive = false;
    };
  }, [key, loader, prefetched]);
  return record;
}

export const useSeries = (ref: string) => useSummedSeries(useMemo(() => [ref], [ref]));
