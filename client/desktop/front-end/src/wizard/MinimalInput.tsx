import { useState, type FormEvent } from "react";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { Field } from "./Field";
import { validateForm, type FormErrors, type FormValues, type ServerOs } from "./form";

const osChoices: Array<[ServerOs, string]> = [
  ["linux", "У меня Linux"],
  ["windows", "У меня Windows"],
  ["unknown", "Не знаю — определим сами"],
];

type Props = { initial: FormValues; startError: string | null; busy: boolean; onSubmit: (v: FormValues) => void };

export function MinimalInput({ initial, startError, busy, onSubmit }: Props) {
  const [v, setV] = useState(initial);
  const [errors, setErrors] = useState<FormErrors>({});
  const set = (key: keyof FormValues) => (value: string) => setV((old) => ({ ...old, [key]: value }));
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const found = validateForm(v);
    setErrors(found);
    if (Object.keys(found).length === 0) onSubmit(v);
  };
  const either = v.serverOs === "unknown" ? "Заполни тот, что есть." : undefined;
  return (
    <form aria-label="Минимальный ввод" className="wizard-body wizard-form" onSubmit={submit} noValidate>
      <h1>Минимальный ввод</h1>
      {startError && <Alert>{startError}</Alert>}
      <fieldset>
        <legend>Кластер 1С</legend>
        <Field
          label="Адрес кластера"
          value={v.clusterAddress}
          onChange={set("clusterAddress")}
          placeholder="srv-1c:1545"
          hint="Адрес службы администрирования (RAS). Порт по умолчанию 1545 — можно не указывать."
          error={errors.clusterAddress}
        />
        <Field
          label="Логин администратора кластера"
          value={v.clusterAdminLogin}
          onChange={set("clusterAdminLogin")}
          hint="Можно не заполнять, если у кластера нет администратора: тогда команды пойдут без учётки."
        />
        <Field label="Пароль администратора кластера" type="password" value={v.clusterAdminPassword} onChange={set("clusterAdminPassword")} />
        <Field
          label="Логин администратора инфобазы"
          value={v.infobaseAdminLogin}
          onChange={set("infobaseAdminLogin")}
          hint="Можно не заполнять — тогда возьмём учётку кластера, если она задана."
        />
        <Field label="Пароль администратора инфобазы" type="password" value={v.infobaseAdminPassword} onChange={set("infobaseAdminPassword")} />
      </fieldset>
      <fieldset>
        <legend>Сервер 1С</legend>
        <div role="radiogroup" aria-label="Операционная система сервера" className="radio-row">
          {osChoices.map(([os, label]) => (
            <label key={os} className="radio-chip">
              <input type="radio" name="server-os" checked={v.serverOs === os} onChange={() => setV((old) => ({ ...old, serverOs: os }))} />
              {label}
            </label>
          ))}
        </div>
        <p className="muted">
          Учётки ниже нужны, только если приложение установлено НЕ на сервере 1С. Если оно стоит на самом сервере — оставьте их пустыми:
          систему, пути и метрики соберём прямо здесь.
        </p>
        {v.serverOs !== "windows" && (
          <>
            <Field
              label="SSH-логин"
              value={v.sshLogin}
              onChange={set("sshLogin")}
              placeholder="qel_monitor"
              hint="Учётная запись на сервере 1С, под которой снимаем метрики."
            />
            <Field label="SSH-ключ (приватный)" multiline value={v.sshPrivateKey} onChange={set("sshPrivateKey")} hint={either} />
          </>
        )}
        {v.serverOs !== "linux" && (
          <>
            <Field label="WinRM-логин" value={v.winrmLogin} onChange={set("winrmLogin")} hint={either} />
            <Field label="WinRM-пароль" type="password" value={v.winrmPassword} onChange={set("winrmPassword")} />
          </>
        )}
      </fieldset>
      <fieldset>
        <legend>СУБД (учётка только для чтения)</legend>
        <Field label="Логин" value={v.dbLogin} onChange={set("dbLogin")} hint="Тип СУБД определим автоматически." error={errors.dbLogin} />
        <Field label="Пароль" type="password" value={v.dbPassword} onChange={set("dbPassword")} />
      </fieldset>
      <fieldset>
        <legend>Готовая выгрузка конфигурации (опционально)</legend>
        <Field label="Путь к выгрузке" value={v.dumpRoot} onChange={set("dumpRoot")} placeholder="Если есть — укажи путь к каталогу." />
      </fieldset>
      <Button submit inactive={busy}>
        Поехали, ищи
      </Button>
    </form>
  );
}
