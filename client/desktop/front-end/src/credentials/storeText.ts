// Where the machine secret store keeps passwords, said as it is on each system.
export const secretStorePlace =
  "в зашифрованном хранилище программы на этом компьютере: в Windows его защищает шифрование Windows на уровне компьютера, в Linux это зашифрованный файл, общий для учётных записей группы qel";
