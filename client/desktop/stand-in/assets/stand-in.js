const show = (id, text) => { document.getElementById(id).textContent = text; };
const shell = window.qelShell;
if (!shell) {
  show('platform', 'нет связи с программой');
} else {
  show('platform', shell.platform);
  shell.invoke('profile_get', {})
    .then((answer) => show('profile', answer.commit_state))
    .catch((error) => show('profile', 'ошибка: ' + error.message));
}
