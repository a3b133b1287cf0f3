// The minimal-input form: its values, defaults and the checks made on submit.
export type ServerOs = "linux" | "windows" | "unknown";

export type FormValues = {
  clusterAddress: string;
  clusterAdminLogin: string;
  clusterAdminPassword: string;
  infobaseAdminLogin: string;
  infobaseAdminPassword: string;
  serverOs: ServerOs;
  sshLogin: string;
  sshPrivateKey: string;
  winrmLogin: string;
  winrmPassword: string;
  dbLogin: string;
  dbPassword: string;
  dumpRoot: string;
};

export const defaultForm: FormValues = {
  clusterAddress: "localhost:1545",
  clusterAdminLogin: "",
  clusterAdminPassword: "",
  infobaseAdminLogin: "",
  infobaseAdminPassword: "",
  serverOs: "unknown",
  sshLogin: "",
  sshPrivateKey: "",
  winrmLogin: "",
  winrmPassword: "",
  dbLogin: "",
  dbPassword: "",
  dumpRoot: "",
};

export type FormErrors = Partial<Record<keyof FormValues, string>>;

export function clusterAddressError(raw: string): string | null {
  const address = raw.trim();
  if (address === "") return "Укажите адрес кластера.";
  if (/^https?:\/\//i.test(address)) return "Адрес без http(s):// — только host или host:port, например srv-1c:1545.";
  if (!/^[^\s:/]+(:\d{1,5})?$/.test(address)) return "Формат — host или host:port, например srv-1c:1545.";
  return null;
}

export function validateForm(v: FormValues): FormErrors {
  const errors: FormErrors = {};
  const address = clusterAddressError(v.clusterAddress);
  if (address) errors.clusterAddress = address;
  if (v.dbLogin.trim() === "") errors.dbLogin = "Укажите логин учётной записи СУБД.";
  return errors;
}

export type Answers = Pick<
  FormValues,
  "serverOs" | "clusterAddress" | "clusterAdminLogin" | "infobaseAdminLogin" | "dbLogin" | "sshLogin" | "winrmLogin" | "dumpRoot"
>;

export const emptyAnswers: Answers = {
  serverOs: "unknown",
  clusterAddress: "",
  clusterAdminLogin: "",
  infobaseAdminLogin: "",
  dbLogin: "",
  sshLogin: "",
  winrmLogin: "",
  dumpRoot: "",
};

// With no infobase administrator of its own, the cluster's account serves.
export function borrowInfobaseAdmin(v: FormValues): FormValues {
  if (v.infobaseAdminLogin !== "" || v.clusterAdminLogin === "") return v;
  return { ...v, infobaseAdminLogin: v.clusterAdminLogin, infobaseAdminPassword: v.clusterAdminPassword };
}

export function answersOf(v: FormValues): Answers {
  return {
    serverOs: v.serverOs,
    clusterAddress: v.clusterAddress.trim(),
    clusterAdminLogin: v.clusterAdminLogin.trim(),
    infobaseAdminLogin: v.infobaseAdminLogin.trim(),
    dbLogin: v.dbLogin.trim(),
    sshLogin: v.sshLogin.trim(),
    winrmLogin: v.winrmLogin.trim(),
    dumpRoot: v.dumpRoot.trim(),
  };
}
