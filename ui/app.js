'use strict';
(function () {
  const boot = document.getElementById('boot');
  if (boot) boot.textContent = '提示词归档';
})();
