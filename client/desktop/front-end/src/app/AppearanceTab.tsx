import type { Skin, Theme } from "./appearance";

const skins: Array<[Skin, string]> = [
  ["lenta", "Лента"],
  ["blank", "Бланк"],
];
const themes: Array<[Theme, string]> = [
  ["light", "Светлая"],
  ["dark", "Тёмная"],
  ["system", "Как в системе"],
];

function Sample({ skin, theme }: { skin: Skin; theme: Theme }) {
  return (
    <span className="skin-sample" data-skin={skin} data-theme={theme} aria-hidden="true">
      <span className="sample-title">
        <span className="sample-logo" />
        <span className="sample-line" />
      </span>
      <span className="sample-body">
        <span className="sample-side" />
        <span className="sample-main">
          <span className="sample-button" />
        </span>
      </span>
    </span>
  );
}

type Props = { skin: Skin; theme: Theme; onSkin: (s: Skin) => void; onTheme: (t: Theme) => void };

export function AppearanceTab({ skin, theme, onSkin, onTheme }: Props) {
  const skinName = skins.find(([s]) => s === skin)![1];
  const themeName = themes.find(([t]) => t === theme)![1].toLowerCase();
  return (
    <section className="panel" aria-labelledby="appearance-heading">
      <h3 id="appearance-heading">Оформление</h3>
      <p className="muted">Вид окна и яркость выбираются отдельно. Образец показывает, как будет выглядеть окно.</p>
      <div role="radiogroup" aria-label="Вид окна" className="radio-row">
        {skins.map(([s, label]) => (
          <label key={s} className="radio-card">
            <input type="radio" name="skin" checked={skin === s} onChange={() => onSkin(s)} />
            <Sample skin={s} theme={theme} />
            {label}
          </label>
        ))}
      </div>
      <div role="radiogroup" aria-label="Яркость" className="radio-row">
        {themes.map(([t, label]) => (
          <label key={t} className="radio-chip">
            <input type="radio" name="theme" checked={theme === t} onChange={() => onTheme(t)} />
            {label}
          </label>
        ))}
      </div>
      <p>
        Сейчас: {skinName}, {themeName}.
      </p>
    </section>
  );
}
