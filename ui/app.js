// @ts-check
// The review page: one classic script, run deferred once the document is parsed.
(function () {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Constants

  /** @type {Record<string, string>} */
  const STATUS = {
    withdrawn: '已撤回',
    pending: '待上传',
    excluded: '已排除',
    uploaded: '已上传',
    duplicate: '重复已拦截',
    uncertain: '结果待核实',
    failed: '上传失败',
  };
  const SUMMARY_KEYS = ['pending', 'excluded', 'uploaded', 'withdrawn', 'duplicate', 'uncertain'];
  const SELECTABLE = new Set(['pending', 'duplicate']);

  const NO_SHELL = '请从 Quillmarsh 桌面应用打开此页面。本地网页仅支持演示预览。';
  const FALLBACK_ERROR = '操作未完成，请稍后重试。';
  const DEFAULT_SERVER_URL = 'https://quillmarsh.example/';
  const DEMO_SERVER_URL = 'https://collector.example.com/';

  const PAGE_SIZE = 40;
  const DETAIL_PAGE_CHARS = 65536;
  const PICKER_PAGE_SIZE = 100;
  const SIDEBAR_LIMIT = 15;
  const HISTORY_LIMIT = 30;
  const MAX_HOURS = 4294967295;
  const MAX_KEYWORDS = 200;
  const MAX_KEYWORD_CHARS = 128;
  const DEFAULT_HOURS = 48;

  const RUNTIME_POLL_MS = 30000;
  const UPDATE_FAST_MS = 1000;
  const UPDATE_OPEN_MS = 3000;
  const TOAST_MS = 4500;
  const SEARCH_DELAY_MS = 250;

  const ACTIVE_UPDATE_STATES = new Set(['checking', 'downloading', 'installing', 'ready']);
  const INSTALL_STATES = new Set(['installing', 'ready']);
  const OFFER_STATES = new Set(['available', 'downloaded']);
  const UPDATE_STATES = new Set(['idle', 'checking', 'available', 'up_to_date', 'checked_today', 'downloading',
    'downloaded', 'installing', 'ready', 'unsupported', 'failed']);

  /** @type {Record<string, string>} */
  const UPDATE_HEADINGS = {
    idle: '准备检查更新',
    checking: '正在检查更新',
    available: '发现新版本',
    up_to_date: '当前已是最新版本',
    checked_today: '今天已检查更新',
    downloading: '正在下载更新',
    downloaded: '更新已准备好',
    installing: '正在安装更新',
    ready: '安装完成，正在重启',
    unsupported: '当前平台不支持应用内更新',
  };
  /** @type {Record<string, string>} */
  const FAILED_HEADINGS = {
    network: '暂时无法连接更新服务',
    unsupported: '当前平台不支持应用内更新',
    signature: '更新包验证未通过',
    install: '安装未完成',
    policy: '版本要求暂时无法确认',
  };

  /** Look-back choices of a tracking rule: value of the choice list, label, hours. */
  const LOOKBACK_CHOICES = [
    { value: '24', label: '最近 24 小时', hours: 24 },
    { value: '48', label: '最近 48 小时', hours: 48 },
    { value: '168', label: '最近 7 天', hours: 168 },
    { value: '720', label: '最近 30 天', hours: 720 },
    { value: 'custom', label: '自定义小时', hours: null },
    { value: 'all', label: '全部历史', hours: null },
  ];

  /** Line icons on a 24×24 grid; each is a list of path data. */
  /** @type {Record<string, string[]>} */
  const ICONS = {
    inbox: ['M4 13h4.5l1.5 3h4l1.5-3H20', 'M6.2 5h11.6L21 13v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-5z'],
    history: ['M3.5 12a8.5 8.5 0 1 0 2.6-6.1', 'M3.5 4v4h4', 'M12 7.5V12l3 2'],
    folder: ['M3 7a2 2 0 0 1 2-2h4l2 2.2h8a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
    layers: ['M12 3.5l8.5 4.5-8.5 4.5L3.5 8z', 'M3.5 12.5l8.5 4.5 8.5-4.5', 'M3.5 16.5l8.5 4 8.5-4'],
    settings: ['M12 15.5a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7z',
      'M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1'],
    plus: ['M12 5v14', 'M5 12h14'],
    shield: ['M12 3l7.5 3v5.5c0 4.6-3.2 8.3-7.5 9.5-4.3-1.2-7.5-4.9-7.5-9.5V6z', 'M9 12l2 2 4-4'],
    clock: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 7.5V12l3 2'],
    external: ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'],
    refresh: ['M19.5 10A8 8 0 0 0 5.6 7.2L4 9', 'M4 4.5V9h4.5', 'M4.5 14a8 8 0 0 0 13.9 2.8L20 15', 'M20 19.5V15h-4.5'],
    upload: ['M12 15.5V4', 'M7.5 8.5L12 4l4.5 4.5', 'M4 15v4a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-4'],
    info: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 11v5.5', 'M12 7.8v.1'],
    alert: ['M12 4l9 16H3z', 'M12 10v4.5', 'M12 17.3v.1'],
    close: ['M6 6l12 12', 'M18 6L6 18'],
    search: ['M10.5 17.5a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M20 20l-4.5-4.5'],
    'chevron-right': ['M9.5 6l6 6-6 6'],
    'chevron-left': ['M14.5 6l-6 6 6 6'],
    'arrow-down': ['M12 5v14', 'M6.5 13.5L12 19l5.5-5.5'],
    document: ['M7 3h7l5 5v12a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z', 'M14 3v5h5', 'M9 13h6', 'M9 17h6'],
    check: ['M5 12.5l4.5 4.5L19 7.5'],
    copy: ['M9 9h10.5v11.5H9z', 'M5 15.5V4.5a1 1 0 0 1 1-1h10'],
    exclude: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M5.6 5.6l12.8 12.8'],
    restore: ['M4.5 12a7.5 7.5 0 1 0 2.2-5.3L4.5 9', 'M4.5 4.5V9H9'],
    text: ['M5 6h14', 'M5 10h14', 'M5 14h10', 'M5 18h7'],
    chat: ['M4 5h16v11H9.5L4 20z', 'M8 9.5h8', 'M8 12.5h5'],
  };
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const SCRIPT_START = Date.now();

  // ---------------------------------------------------------------------------------------------
  // Page state

  /**
   * @typedef {{ path?: string, name?: string, session_id?: string, title?: string, enabled?: boolean,
   *   lookback_hours?: number|null, project?: string, updated_at?: string }} Rule
   * @typedef {{ codex_home: string, projects: Rule[], conversations: Rule[], server_url: string,
   *   collector_token: string, token_configured: boolean, excluded_keywords: string[],
   *   auto_upload?: boolean, start_at_login?: boolean, auto_install_updates?: boolean,
   *   [key: string]: any }} Config
   * @typedef {{ id: string, project: string, project_name: string, session_id: string,
   *   session_title: string, timestamp: string, preview: string, chars: number, status: string,
   *   [key: string]: any }} PromptItem
   * @typedef {{ items: PromptItem[], total: number, page: number, page_size: number,
   *   summary: Record<string, number> }} PromptPage
   * @typedef {PromptItem & { content: string, page: number, page_size: number, total_pages: number }} DetailPage
   * @typedef {{ state?: string, current_version?: string|null, latest_version?: string|null,
   *   minimum_version?: string|null, update_required?: boolean, notes?: string|null,
   *   downloaded_bytes?: number, total_bytes?: number|null, message?: string, error_kind?: string|null,
   *   busy?: boolean, can_install?: boolean }} UpdateStatus
   * @typedef {{ id: string, started_at: string, status: string, count: number, message: string,
   *   document_url?: string }} Run
   */

  const state = {
    /** @type {Config|null} */ config: null,
    /** @type {'queue'|'history'} */ view: 'queue',
    query: { project: '', session_id: '', status: '', search: '', page: 1 },
    /** @type {PromptPage} */ page: emptyPage(),
    /** @type {Set<string>} */ selected: new Set(),
    /** @type {string|null} */ detailId: null,
    detailPage: 1,
    /** @type {DetailPage|null} */ detail: null,
    /** @type {Promise<void>|null} */ detailInFlight: null,
    busy: false,
    loading: false,
    listVersion: 0,
    detailVersion: 0,
    /** @type {Config|null} */ draft: null,
    settingsBusy: false,
    /** @type {number|undefined} */ searchTimer: undefined,
    /** @type {number|undefined} */ toastTimer: undefined,
    /** @type {number|undefined} */ pollTimer: undefined,
    pollInFlight: false,
    closed: false,
    connectionBusy: false,
    backgroundBusy: false,
    // undefined until the first runtime poll has answered; null afterwards means "never scanned".
    /** @type {string|null|undefined} */ lastRuntimeScan: undefined,
    pickerPage: { projects: 1, conversations: 1 },
    /** @type {'projects'|'conversations'} */ trackingTab: 'projects',
    /** @type {UpdateStatus|null} */ update: null,
    updateVersion: 0,
    updateActionBusy: false,
    // A saved server change wants a check of the new server; one still running belongs to the old.
    serverCheckDue: false,
    /** @type {Promise<void>|null} */ updateStatusRequest: null,
    /** @type {number|undefined} */ updateTimer: undefined,
    updateError: '',
    /** @type {string|null} */ dismissedUpdateVersion: null,
    autoInstallBusy: false,
  };

  /** @returns {PromptPage} */
  function emptyPage() {
    return { items: [], total: 0, page: 1, page_size: PAGE_SIZE, summary: {} };
  }

  // ---------------------------------------------------------------------------------------------
  // DOM helpers

  /** @param {string} id @returns {HTMLElement} */
  function $(id) {
    const el = document.getElementById(id);
    if (!el) throw new Error('missing element #' + id);
    return el;
  }
  /** @param {string} id */
  const $input = (id) => /** @type {HTMLInputElement} */ ($(id));
  /** @param {string} id */
  const $button = (id) => /** @type {HTMLButtonElement} */ ($(id));
  /** @param {string} id */
  const $dialog = (id) => /** @type {HTMLDialogElement} */ ($(id));

  /**
   * Builds an element from properties, attributes and text only.
   * @param {string} tag
   * @param {Record<string, any>} [props]
   * @param {...(Node|string|null|undefined|false)} children
   * @returns {HTMLElement}
   */
  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = String(value);
      else if (key === 'text') el.textContent = String(value);
      else if (key === 'onclick' || key === 'onchange' || key === 'oninput' || key === 'onkeydown') {
        el.addEventListener(key.slice(2), value);
      } else if (key === 'checked' || key === 'disabled' || key === 'value' || key === 'hidden' || key === 'type') {
        /** @type {any} */ (el)[key] = value;
      } else el.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      el.append(child);
    }
    return el;
  }

  /** @param {Element} el @param {boolean} hidden */
  function setHidden(el, hidden) {
    if (/** @type {HTMLElement} */ (el).hidden !== hidden) /** @type {HTMLElement} */ (el).hidden = hidden;
  }

  /** Writes a text only when it changed, so selections and screen readers are left alone. */
  /** @param {Element} el @param {string} text */
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  /** @param {string} name @returns {SVGSVGElement} */
  function icon(name) {
    const paths = ICONS[name] || ICONS.document;
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.setAttribute('class', 'svg-icon');
    for (const d of paths) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      svg.append(path);
    }
    return svg;
  }

  /** @param {string} name */
  function iconSpan(name) {
    return h('span', { class: 'icon', 'aria-hidden': 'true' }, icon(name));
  }

  function placeIcons() {
    for (const el of document.querySelectorAll('[data-icon]')) {
      el.replaceChildren(icon(el.getAttribute('data-icon') || 'document'));
      el.setAttribute('aria-hidden', 'true');
    }
  }

  /** A status word becomes a class only when it is one of the known words. */
  /** @param {Element} el @param {string} word @param {Set<string>|Record<string, string>} known */
  function addStatusClass(el, word, known) {
    const has = known instanceof Set ? known.has(word) : Object.prototype.hasOwnProperty.call(known, word);
    if (has) el.classList.add(word);
  }

  // ---------------------------------------------------------------------------------------------
  // Formatters and pure rules

  /** @param {unknown} value @returns {Date|null} */
  function parseTime(value) {
    if (typeof value !== 'string' && typeof value !== 'number') return null;
    if (typeof value === 'string' && value.trim() === '') return null;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  }

  const clockFormat = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  const dateClockFormat = new Intl.DateTimeFormat('zh-CN',
    { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  const fullFormat = new Intl.DateTimeFormat('zh-CN', { year: 'numeric', month: 'long', day: 'numeric',
    weekday: 'long', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
  const yearWeekdayFormat = new Intl.DateTimeFormat('zh-CN', { year: 'numeric', weekday: 'long' });

  /** @param {unknown} value @param {boolean} [withDate] */
  function dateTime(value, withDate = true) {
    const date = parseTime(value);
    if (!date) return '时间未知';
    return withDate ? dateClockFormat.format(date).replace('/', '.') : clockFormat.format(date);
  }

  /** @param {unknown} value */
  function rowTime(value) {
    const date = parseTime(value);
    if (!date) return '';
    const today = new Date();
    today.setHours(0, 0, 0, 0);
    const yesterday = new Date(today);
    yesterday.setDate(yesterday.getDate() - 1);
    if (date >= today) return '今天 ' + clockFormat.format(date);
    if (date >= yesterday) return '昨天 ' + clockFormat.format(date);
    return dateTime(date.getTime());
  }

  /** @param {unknown} value */
  function fullTime(value) {
    const date = parseTime(value);
    return date ? fullFormat.format(date) : '';
  }

  /** Counts and cuts in code points, never in UTF-16 units. */
  /** @param {unknown} text */
  function charCount(text) {
    return Array.from(String(text ?? '')).length;
  }
  /** @param {unknown} text @param {number} n */
  function firstChars(text, n) {
    const s = String(text ?? '');
    if (s.length <= n) return s;
    return Array.from(s).slice(0, n).join('');
  }

  /** @param {unknown} value */
  function message(value) {
    if (typeof value === 'string') return value;
    if (value && typeof value === 'object' && 'message' in value) {
      const text = /** @type {{message: unknown}} */ (value).message;
      if (typeof text === 'string' && text) return text;
    }
    return FALLBACK_ERROR;
  }

  /** @param {string} word */
  function statusText(word) {
    return STATUS[word] ?? word;
  }

  /** @param {string} word */
  function statusLabel(word) {
    const el = h('span', { class: 'status-label', text: statusText(word) });
    addStatusClass(el, word, STATUS);
    return el;
  }

  /** @param {{project?: string, project_name?: string, session_title?: string}} prompt */
  function projectLabel(prompt) {
    const key = prompt.project || '';
    if (key.startsWith('conversation:')) return '独立对话';
    if (prompt.project_name && prompt.project_name !== prompt.session_title) return prompt.project_name;
    const parts = key.split(/[\\/]/).filter((part) => part !== '');
    return parts.length ? parts[parts.length - 1] : '独立对话';
  }

  /** @param {Rule} rule @returns {number|null} */
  function windowHours(rule) {
    if (!('lookback_hours' in rule) || rule.lookback_hours === undefined) return DEFAULT_HOURS;
    return rule.lookback_hours;
  }

  /** @param {Rule} rule */
  function windowLabel(rule) {
    const hours = windowHours(rule);
    return hours === null ? '全部历史起步' : '初次回溯 ' + hours + ' 小时';
  }

  /** @param {unknown} hours */
  function validWindow(hours) {
    return hours === null || (typeof hours === 'number' && Number.isInteger(hours) && hours >= 1 && hours <= MAX_HOURS);
  }

  /** @param {Config|null} config */
  function hasTracking(config) {
    if (!config) return false;
    return config.projects.some((p) => p.enabled) || config.conversations.some((c) => c.enabled);
  }

  /** @param {Config|null} config */
  function enabledProjects(config) {
    return config ? config.projects.filter((p) => p.enabled) : [];
  }
  /** @param {Config|null} config */
  function enabledConversations(config) {
    return config ? config.conversations.filter((c) => c.enabled) : [];
  }

  /** @template T @param {T} value @returns {T} */
  function deepCopy(value) {
    return value === undefined ? value : JSON.parse(JSON.stringify(value));
  }

  /** @param {any} raw @returns {Config} */
  function normalizeConfig(raw) {
    const c = deepCopy(raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {});
    c.server_url = typeof c.server_url === 'string' && c.server_url ? c.server_url : DEFAULT_SERVER_URL;
    c.token_configured = Boolean(c.token_configured) || Boolean(c.collector_token);
    c.collector_token = '';
    c.excluded_keywords = Array.isArray(c.excluded_keywords) ? c.excluded_keywords : [];
    c.auto_install_updates = c.auto_install_updates !== false;
    if (typeof c.codex_home !== 'string') c.codex_home = '';
    /** @param {any} list */
    const rules = (list) => (Array.isArray(list) ? list : []).map(
      /** @param {Rule} rule */ (rule) => ({ ...rule, lookback_hours: windowHours(rule) }));
    c.projects = rules(c.projects);
    c.conversations = rules(c.conversations);
    return c;
  }

  /** @param {any} answer @returns {PromptPage} */
  function normalizePage(answer) {
    const page = answer && typeof answer === 'object' ? answer : {};
    return {
      items: Array.isArray(page.items) ? page.items : [],
      total: Number(page.total) || 0,
      page: Number(page.page) || 1,
      page_size: Number(page.page_size) || PAGE_SIZE,
      summary: page.summary && typeof page.summary === 'object' ? page.summary : {},
    };
  }

  /** @param {unknown} value */
  function updateBytes(value) {
    if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '0 B';
    if (value < 1024) return Math.round(value) + ' B';
    if (value < 1048576) return (value / 1024).toFixed(1) + ' KB';
    return (value / 1048576).toFixed(1) + ' MB';
  }

  /** Lower-cases the ASCII letters only, as the program compares keywords. */
  /** @param {string} text */
  function asciiLower(text) {
    return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  }

  // ---------------------------------------------------------------------------------------------
  // The bridge

  /** The shell's command function; the only place that looks it up. */
  /** @returns {((command: string, args: object) => Promise<any>)|null} */
  function shellFunction() {
    const shell = /** @type {any} */ (window).__QUILLMARSH__;
    return shell && typeof shell.invoke === 'function' ? shell.invoke.bind(shell) : null;
  }

  const DEMO = shellFunction() === null && new URLSearchParams(window.location.search).get('demo') === '1';

  /**
   * Calls one command; resolves to its JSON answer or rejects with its error text.
   * @param {string} command @param {object} [args] @returns {Promise<any>}
   */
  function invoke(command, args) {
    const payload = args || {};
    if (DEMO) return demoInvoke(command, payload);
    const fn = shellFunction();
    if (!fn) return Promise.reject(NO_SHELL);
    return new Promise((resolve, reject) => {
      try {
        Promise.resolve(fn(command, payload)).then(resolve, reject);
      } catch (err) {
        reject(err);
      }
    });
  }

  // ---------------------------------------------------------------------------------------------
  // The demo backend (reached only through invoke)

  const DEMO_LONG_TITLE = '研究记录：按钮交互细节整理，参考 https://research.example.com/'
    + 'notes/'.repeat(24) + 'button-study 的讨论与取舍';

  // The order of the samples decides which are visible: sample i is (i × 95 + 22) minutes old, so
  // only samples 23 to 26 are older than copper-app's 36 hours. Exactly one copper-app sample (23)
  // sits there and is hidden; the three repeats (24–26) keep the projects of the samples they copy
  // (2, 5, 9), which all stay inside their 48- and 168-hour windows; samples 0 and 1 stay visible.
  /** @type {Array<[string, string, string]>} */
  const DEMO_SAMPLES = [
    ['notebook-studio', '', '只修改当前选中的这个按钮即可'],
    ['notebook-studio', '', ''],
    ['city-guide', '地图离线缓存', '离线地图包下载到一半断网时，重新连接后应该从断点继续，而不是从头下载。请检查缓存目录的清理逻辑。'],
    ['copper-app', '结算页重构', '把结算页的金额计算抽到一个纯函数里，并为折扣叠加、满减和运费补齐单元测试。'],
    ['notebook-studio', '笔记导出', '导出 Markdown 时保留代码块的语言标记，图片改为相对路径，文件名里的空格替换成短横线。'],
    ['city-guide', '推荐路线排序', '推荐路线按步行时间排序时，同分的路线再按评分从高到低排列，并在列表里显示原因。'],
    ['copper-app', '登录状态', '登录过期后不要直接跳回首页，先保存当前表单草稿，重新登录后恢复到原来的页面。'],
    ['notebook-studio', '快捷键冲突', '编辑器里的 Ctrl+K 和浏览器地址栏冲突，换成 Ctrl+Shift+K，并在设置页列出全部快捷键。'],
    ['copper-app', '订单列表分页', '订单列表滚动到底部时再加载下一页，请求中显示骨架行，失败时给出重试按钮。'],
    ['notebook-studio', '同步冲突提示', '两台设备同时修改同一篇笔记时，保留两个版本并提示用户手动合并，不要静默覆盖。'],
    ['city-guide', '景点详情', '景点详情页的开放时间按当地时区显示，节假日单独标注，数据缺失时写“以现场为准”。'],
    ['copper-app', '发票抬头', '发票抬头输入框支持从历史记录里选择，最多保留最近五条，允许逐条删除。'],
    ['notebook-studio', '标签整理', '把重复的标签合并，比如“前端”和“Frontend”，合并前列出受影响的笔记数量。'],
    ['copper-app', '库存告警', '库存低于阈值时只在工作时间推送告警，夜间的告警合并到第二天早上的一条摘要里。'],
    ['city-guide', '多语言菜单', '菜单翻译缺失时回退到英文，不要显示空白，并在后台记录缺失的词条。'],
    ['notebook-studio', '搜索高亮', '搜索结果里高亮匹配的词，中文按词语切分，英文忽略大小写。'],
    ['copper-app', '支付回调', '支付回调可能重复到达，按订单号做幂等处理，重复的回调只记录日志不改状态。'],
    ['city-guide', '收藏夹分组', '收藏夹支持分组和拖动排序，分组名称最长二十个字，空分组可以删除。'],
    ['notebook-studio', '附件大小', '附件超过二十兆时先压缩图片，仍然过大就提示用户改用链接。'],
    ['copper-app', '优惠券过期', '优惠券过期前三天提醒一次，已经使用或作废的券不再提醒。'],
    ['city-guide', '天气卡片', '天气卡片在弱网下先显示上次的缓存数据，并标出更新时间。'],
    ['notebook-studio', '模板库', '新建笔记时可以从模板库选择，模板里的日期占位符自动替换成今天。'],
    ['copper-app', '退款进度', '退款进度页显示每一步的时间点，银行处理中的状态说明预计到账时间。'],
    ['copper-app', '旧版接口下线', '旧版订单接口下线前，统计最近三十天仍在调用的客户端版本，并发出升级提醒。'],
    ['city-guide', '地图离线缓存', ''],
    ['city-guide', '推荐路线排序', ''],
    ['notebook-studio', '同步冲突提示', ''],
  ];
  const DEMO_PAGE_LINE = '逐页显示原始文字，不省略内容。';
  const DEMO_PAGE_END = '分页演示结束标记🚀';

  /**
   * @typedef {PromptItem & { content: string, ts: number, fingerprint: string }} DemoPrompt
   * @typedef {{ config: Config, prompts: DemoPrompt[], runs: Run[], lastScan: string, restored: Set<string> }} DemoStore
   */
  /** @type {DemoStore|null} */
  let demoStore = null;

  /** @returns {DemoStore} */
  function createDemoStore() {
    const now = Date.now();
    const minute = 60000;
    const hour = 60 * minute;
    const day = 24 * hour;
    /** @type {Config} */
    const config = {
      codex_home: '/Users/demo/.codex',
      projects: [
        { path: '/Projects/notebook-studio', name: 'notebook-studio', enabled: true, lookback_hours: 48 },
        { path: '/Projects/copper-app', name: 'copper-app', enabled: true, lookback_hours: 36 },
        { path: '/Projects/city-guide', name: 'city-guide', enabled: true, lookback_hours: 168 },
      ],
      conversations: [
        { session_id: 'demo-independent-conversation', title: '独立研究笔记', enabled: true, lookback_hours: null },
        { session_id: 'demo-overlap-conversation', title: '持续整理应用体验', enabled: true, lookback_hours: 240 },
      ],
      server_url: DEMO_SERVER_URL,
      collector_token: '',
      token_configured: true,
      excluded_keywords: [],
      daily_time: '21:00',
      auto_upload: true,
      start_at_login: false,
    };
    const pageText = Array(5000).fill(DEMO_PAGE_LINE).join('\n') + '\n' + DEMO_PAGE_END;
    /** @type {DemoPrompt[]} */
    const prompts = DEMO_SAMPLES.map(([name, title, text], i) => {
      let body = text;
      if (i === 1) body = pageText;
      else if (i >= 24) body = DEMO_SAMPLES[[2, 5, 9][i - 24]][2];
      const longTitle = i === 0 || i === 1;
      const ts = now - (i * 95 + 22) * minute;
      let status = 'duplicate';
      if (i < 12) status = 'pending';
      else if (i < 16) status = 'excluded';
      else if (i < 24) status = 'uploaded';
      return {
        id: 'demo-prompt-' + i,
        fingerprint: 'demo-fingerprint-' + i,
        project: '/Projects/' + name,
        project_name: i === 0 ? DEMO_LONG_TITLE : name,
        tracking_kind: 'project',
        session_id: 'demo-session-' + i,
        session_title: longTitle ? DEMO_LONG_TITLE : title,
        timestamp: new Date(ts).toISOString(),
        preview: firstChars(body, 240),
        status,
        chars: charCount(body),
        content: body,
        ts,
      };
    });
    const extras = [
      { conv: 'demo-independent-conversation', title: '独立研究笔记', project: 'research-notes', age: 2 * hour,
        text: '整理本周读过的三篇论文：每篇写一句结论、一句疑问，再列出可以复现的实验。' },
      { conv: 'demo-independent-conversation', title: '独立研究笔记', project: 'research-notes', age: 70 * day,
        text: '把访谈记录里提到的痛点按出现次数排序，保留原话，不要改写成总结。' },
      { conv: 'demo-independent-conversation', title: '独立研究笔记', project: 'research-notes', age: 120 * day,
        text: '这个对话按“全部历史”追踪，所以四个月前的这条也会出现在预览里。' },
      { conv: 'demo-overlap-conversation', title: '持续整理应用体验', project: 'copper-app', age: 72 * hour,
        text: '这条提示词已有 72 小时：copper-app 项目规则只回溯 36 小时，但“持续整理应用体验”这个对话规则回溯 240 小时，两条规则取并集，所以它仍然可见。' },
    ];
    extras.forEach((extra, i) => {
      const ts = now - extra.age;
      prompts.push({
        id: 'demo-extra-' + i,
        fingerprint: 'demo-extra-fingerprint-' + i,
        project: '/Projects/' + extra.project,
        project_name: extra.project,
        tracking_kind: 'conversation',
        session_id: extra.conv,
        session_title: extra.title,
        timestamp: new Date(ts).toISOString(),
        preview: firstChars(extra.text, 240),
        status: 'pending',
        chars: charCount(extra.text),
        content: extra.text,
        ts,
      });
    });
    prompts.sort((a, b) => b.ts - a.ts);
    const runs = [
      { id: 'demo-batch-20261019-01', started_at: new Date(now - 19 * hour).toISOString(), status: 'uploaded',
        count: 8, message: '上传成功，服务端已确认接收。', document_url: DEMO_SERVER_URL },
      { id: 'demo-batch-20261018-01', started_at: new Date(now - 43 * hour).toISOString(), status: 'uploaded',
        count: 15, message: '上传成功，已跳过 3 条重复提示词。', document_url: DEMO_SERVER_URL },
    ];
    return { config, prompts, runs, lastScan: new Date(SCRIPT_START).toISOString(), restored: new Set() };
  }

  /** @param {DemoStore} store @param {DemoPrompt} prompt @param {number} now */
  function demoVisible(store, prompt, now) {
    if (prompt.ts > now) return false;
    /** @param {Rule} rule */
    const inside = (rule) => {
      const hours = windowHours(rule);
      return hours === null || now - prompt.ts <= hours * 3600000;
    };
    return store.config.projects.some((p) => p.enabled && p.path === prompt.project && inside(p))
      || store.config.conversations.some((c) => c.enabled && c.session_id === prompt.session_id && inside(c));
  }

  /** @param {DemoPrompt} prompt */
  function withoutText(prompt) {
    const { content: _content, ts: _ts, ...item } = prompt;
    return item;
  }

  /** @param {string} command @param {any} args @returns {any} */
  function demoAnswer(command, args) {
    const store = demoStore || (demoStore = createDemoStore());
    const now = Date.now();
    const visible = () => store.prompts.filter((p) => demoVisible(store, p, now));
    switch (command) {
      case 'get_config':
        return store.config;
      case 'save_config': {
        const next = normalizeConfig(args.config);
        next.token_configured = Boolean(args.config && args.config.collector_token) || store.config.token_configured;
        next.collector_token = '';
        store.config = next;
        return store.config;
      }
      case 'discover_projects':
        return [...store.config.projects,
          { path: '/Projects/weekend-notes', name: 'weekend-notes', enabled: false, lookback_hours: 48 }];
      case 'discover_conversations': {
        /** @type {Map<string, {session_id: string, title: string, project: string, updated_at: string, ts: number}>} */
        const sessions = new Map();
        for (const p of store.prompts) {
          const seen = sessions.get(p.session_id);
          if (!seen || seen.ts < p.ts) {
            sessions.set(p.session_id, { session_id: p.session_id, title: p.session_title, project: p.project,
              updated_at: p.timestamp, ts: p.ts });
          }
        }
        const found = [...sessions.values()].map(({ ts: _ts, ...entry }) => entry);
        for (let n = 1; n <= 120; n += 1) {
          found.push({ session_id: 'demo-archive-' + n, title: '历史研究笔记 ' + String(n).padStart(3, '0'),
            project: '/Projects/archive', updated_at: new Date(now - (150 + n) * 86400000).toISOString() });
        }
        return found;
      }
      case 'scan_prompts': {
        store.lastScan = new Date(now).toISOString();
        const keywords = store.config.excluded_keywords.map((k) => asciiLower(String(k))).filter(Boolean);
        for (const p of visible()) {
          if (p.status !== 'pending' || store.restored.has(p.id)) continue;
          const text = asciiLower(p.content);
          if (keywords.some((k) => text.includes(k))) p.status = 'excluded';
        }
        return { files: 7, added: 0, sanitized: 0, skipped: 0, warnings: [] };
      }
      case 'list_prompts': {
        const query = args.query || {};
        const shown = visible();
        /** @type {Record<string, number>} */
        const summary = { withdrawn: 0, pending: 0, excluded: 0, uploaded: 0, duplicate: 0, uncertain: 0 };
        for (const p of shown) if (p.status in summary) summary[p.status] += 1;
        const term = String(query.search || '').toLocaleLowerCase();
        const matches = shown.filter((p) => (!query.project || p.project === query.project)
          && (!query.session_id || p.session_id === query.session_id)
          && (!query.status || p.status === query.status)
          && (!term || p.content.toLocaleLowerCase().includes(term)
            || p.session_title.toLocaleLowerCase().includes(term)));
        const pages = Math.max(1, Math.ceil(matches.length / PAGE_SIZE));
        const page = Math.min(Math.max(1, Number(query.page) || 1), pages);
        return {
          items: matches.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE).map(withoutText),
          total: matches.length, page, page_size: PAGE_SIZE, summary,
        };
      }
      case 'prompt_detail': {
        const p = store.prompts.find((x) => x.id === args.id);
        if (!p || !demoVisible(store, p, now)) throw '演示记录不在当前追踪范围内。';
        return { ...withoutText(p), content: p.content };
      }
      case 'prompt_detail_page': {
        const p = store.prompts.find((x) => x.id === args.id);
        if (!p || !demoVisible(store, p, now)) throw '演示记录不在当前追踪范围内。';
        const chars = Array.from(p.content);
        const totalPages = Math.max(1, Math.ceil(chars.length / DETAIL_PAGE_CHARS));
        const page = Math.min(Math.max(1, Number(args.page) || 1), totalPages);
        const content = chars.slice((page - 1) * DETAIL_PAGE_CHARS, page * DETAIL_PAGE_CHARS).join('');
        return { ...withoutText(p), content, page, page_size: DETAIL_PAGE_CHARS, total_pages: totalPages };
      }
      case 'set_excluded': {
        const ids = Array.isArray(args.ids) ? args.ids : [];
        const targets = store.prompts.filter((p) => ids.includes(p.id));
        if (targets.some((p) => p.status === 'withdrawn')) throw '这条提示词已从网站撤回，不能通过恢复待上传重新发布';
        for (const p of targets) {
          p.status = args.excluded ? 'excluded' : 'pending';
          if (!args.excluded) store.restored.add(p.id);
        }
        return null;
      }
      case 'upload_now': {
        const due = visible().filter((p) => p.status === 'pending');
        if (!due.length) return [];
        for (const p of due) p.status = 'uploaded';
        const run = { id: 'demo-batch-' + now, started_at: new Date(now).toISOString(), status: 'uploaded',
          count: due.length, message: '演示上传完成，未访问服务端或任何网络。', document_url: store.config.server_url };
        store.runs.unshift(run);
        store.runs = store.runs.slice(0, HISTORY_LIMIT);
        return [run];
      }
      case 'upload_history':
        return store.runs;
      case 'check_server':
        return { available: true, authenticated: true, message: '演示连接正常（未访问真实服务端）。',
          executable: store.config.server_url };
      case 'runtime_status':
        return { busy: false, last_scan: store.lastScan, next_upload: new Date(now + 3 * 3600000).toISOString(),
          message: '后台就绪，预览保存在本机' };
      case 'open_document':
        toast('演示模式不会打开或访问真实网站。', 'info');
        return null;
      case 'open_withdrawal':
        return null;
      case 'update_status':
      case 'check_update':
        return { state: 'available', current_version: '0.7.0', latest_version: '0.7.1', minimum_version: '0.7.0',
          update_required: false, notes: '改进更新检查与下载状态提示。\n保留本机追踪范围、排除记录和上传预览。',
          downloaded_bytes: 0, total_bytes: null, message: '有新版本可用。演示预览不会下载或安装软件。',
          error_kind: null, busy: false, can_install: true };
      case 'set_auto_install_updates':
        store.config.auto_install_updates = Boolean(args.enabled);
        return null;
      case 'install_update':
        throw '演示预览不会下载、安装或重启应用。';
      default:
        throw '未知的演示操作：' + command;
    }
  }

  /** @param {string} command @param {any} args @returns {Promise<any>} */
  function demoInvoke(command, args) {
    return new Promise((resolve, reject) => {
      try {
        resolve(deepCopy(demoAnswer(command, deepCopy(args))) ?? null);
      } catch (err) {
        reject(err);
      }
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Feedback

  /** @param {unknown} err */
  function showError(err) {
    setText($('error-message'), message(err));
    setHidden($('error-banner'), false);
  }

  /** @param {string} text @param {'success'|'info'|'error'} [kind] */
  function toast(text, kind = 'success') {
    const el = $('toast');
    el.classList.remove('success', 'info', 'error');
    el.classList.add(kind);
    setText($('toast-message'), text);
    setHidden(el, false);
    window.clearTimeout(state.toastTimer);
    state.toastTimer = window.setTimeout(() => {
      state.toastTimer = undefined;
      setHidden(el, true);
    }, TOAST_MS);
  }

  /**
   * @param {string} title @param {string} description @param {string} [actionText]
   * @param {() => void} [action] @param {string} [iconName]
   */
  function emptyState(title, description, actionText, action, iconName = 'inbox') {
    return h('div', { class: 'empty-state' },
      h('span', { class: 'empty-icon icon', 'aria-hidden': 'true' }, icon(iconName)),
      h('h3', { text: title }),
      h('p', { text: description }),
      actionText && action
        ? h('button', { type: 'button', class: 'button secondary', text: actionText, onclick: action }) : null);
  }

  function skeletonList() {
    const box = h('div', { class: 'skeleton-list', 'aria-hidden': 'true' });
    for (let i = 0; i < 5; i += 1) {
      box.append(h('div', { class: 'skeleton-row' },
        h('span', { class: 'bar short' }), h('span', { class: 'bar' }), h('span', { class: 'bar mid' })));
    }
    return box;
  }

  /** @param {string} text @param {'on'|'busy'|'warn'|'off'} look */
  function setRuntime(text, look) {
    setText($('runtime-message'), text);
    const dot = $('runtime-dot');
    dot.classList.remove('on', 'busy', 'warn', 'off');
    dot.classList.add(look);
  }

  // ---------------------------------------------------------------------------------------------
  // Polling

  function hidden() {
    return document.visibilityState === 'hidden';
  }

  async function refreshRuntime() {
    if (state.pollInFlight || state.closed || hidden()) return;
    state.pollInFlight = true;
    try {
      let answer;
      try {
        answer = await invoke('runtime_status');
      } catch {
        if (!state.closed && !state.busy) setRuntime('无法读取后台状态', 'warn');
        return;
      }
      if (state.closed) return;
      const status = answer && typeof answer === 'object' ? answer : {};
      const background = Boolean(status.busy);
      const lastScan = typeof status.last_scan === 'string' ? status.last_scan : null;
      const reload = !state.busy && !background && (state.backgroundBusy
        || (state.lastRuntimeScan !== undefined && state.lastRuntimeScan !== lastScan));
      state.backgroundBusy = background;
      state.lastRuntimeScan = lastScan;
      if (!state.busy) {
        const text = typeof status.message === 'string' && status.message
          ? status.message : (background ? '正在后台处理…' : '后台就绪，预览保存在本机');
        setRuntime(text, background ? 'busy' : 'on');
        updateButtons();
        renderUpdate();
      }
      setText($('last-scan'), lastScan === null ? '尚未扫描' : '上次扫描 ' + rowTime(lastScan));
      if (status.next_upload && state.config && state.config.auto_upload) {
        setText($('schedule-description'), '下次 ' + dateTime(status.next_upload));
      }
      if (reload && state.view === 'queue') await loadList(false);
      await refreshUpdateStatus();
    } finally {
      state.pollInFlight = false;
    }
  }

  function schedulePoll() {
    window.clearInterval(state.pollTimer);
    state.pollTimer = undefined;
    if (hidden() || state.closed) return;
    state.pollTimer = window.setInterval(() => { refreshRuntime(); }, RUNTIME_POLL_MS);
  }

  /** @returns {Promise<void>} */
  function refreshUpdateStatus() {
    if (state.closed) return Promise.resolve();
    if (state.updateStatusRequest) return state.updateStatusRequest;
    const version = state.updateVersion;
    const request = (async () => {
      try {
        const status = await invoke('update_status');
        if (state.closed || version !== state.updateVersion) return;
        applyUpdateStatus(status);
      } catch (err) {
        if (state.closed || version !== state.updateVersion) return;
        state.updateError = message(err);
        renderUpdate();
      } finally {
        state.updateStatusRequest = null;
        if (!state.closed) scheduleUpdatePoll();
      }
    })();
    state.updateStatusRequest = request;
    return request;
  }

  /** @param {any} status */
  function applyUpdateStatus(status) {
    state.update = status && typeof status === 'object' ? status : {};
    state.updateError = '';
    renderUpdate();
    scheduleUpdatePoll();
  }

  function scheduleUpdatePoll() {
    window.clearTimeout(state.updateTimer);
    state.updateTimer = undefined;
    if (state.closed || hidden()) return;
    const current = state.update ? state.update.state : undefined;
    let delay = 0;
    if (!state.update || current === 'idle' || ACTIVE_UPDATE_STATES.has(current || '')) delay = UPDATE_FAST_MS;
    else if ($dialog('update-dialog').open) delay = UPDATE_OPEN_MS;
    if (!delay) return;
    state.updateTimer = window.setTimeout(() => {
      state.updateTimer = undefined;
      refreshUpdateStatus();
    }, delay);
  }

  function onVisibilityChange() {
    schedulePoll();
    scheduleUpdatePoll();
    if (!hidden()) {
      refreshRuntime();
      refreshUpdateStatus();
    }
  }

  function onUnload() {
    state.closed = true;
    window.clearTimeout(state.searchTimer);
    window.clearTimeout(state.toastTimer);
    window.clearInterval(state.pollTimer);
    window.clearTimeout(state.updateTimer);
    state.selected.clear();
    state.detail = null;
    state.draft = null;
    state.page = emptyPage();
  }

  // ---------------------------------------------------------------------------------------------
  // Views and sidebar

  /** @param {'queue'|'history'} view */
  function setView(view) {
    state.view = view;
    const queue = view === 'queue';
    $('nav-queue').classList.toggle('active', queue);
    $('nav-history').classList.toggle('active', !queue);
    if (queue) {
      $('nav-queue').setAttribute('aria-current', 'page');
      $('nav-history').removeAttribute('aria-current');
    } else {
      $('nav-history').setAttribute('aria-current', 'page');
      $('nav-queue').removeAttribute('aria-current');
    }
    setHidden($('queue-view'), !queue);
    setHidden($('history-view'), queue);
    setHidden($('window-badge'), !queue);
    setText($('page-title'), queue ? '上传预览' : '上传记录');
    setText($('page-description'), queue ? '先在本机预览、筛选和排除，再上传到你的共享归档。'
      : '已上传的内容、失败原因和待核实的结果，都在这里。');
    if (!queue) {
      state.detailVersion += 1;
      state.detail = null;
      detailAction = null;
      $('detail-panel').replaceChildren();
      loadHistory();
    } else if (!state.detail && state.detailId) {
      loadDetail(state.detailId, state.detailPage);
    } else if (!state.detail) {
      showDetailEmpty('留存之前，仔细看一眼', '选择左侧提示词，查看完整内容。不想上传的内容可以永久排除。');
    }
  }

  function renderConfig() {
    const config = state.config;
    if (!config) return;
    const auto = Boolean(config.auto_upload);
    setText($('schedule-state'), auto ? '每小时自动增量同步' : '等待完成采集配置');
    setText($('schedule-description'), auto ? '启动补传 · 自动查重 · 开机运行' : '填写令牌并选择追踪范围后生效');
    const scheduleDot = $('schedule-dot');
    scheduleDot.classList.toggle('on', auto);
    scheduleDot.classList.toggle('off', !auto);

    const tracking = hasTracking(config);
    const ready = tracking && Boolean(config.server_url) && config.token_configured;
    setText($('setup-message'), tracking ? '待上传内容已准备好。填写服务地址和个人采集令牌，即可开始同步。'
      : '选择要追踪的项目，或只选择一个对话。每项可独立设置时间范围。');
    setHidden($('setup-banner'), ready);

    const projects = enabledProjects(config);
    const conversations = enabledConversations(config);
    if (state.query.project && !projects.some((p) => p.path === state.query.project)) state.query.project = '';
    if (state.query.session_id && !conversations.some((c) => c.session_id === state.query.session_id)) {
      state.query.session_id = '';
    }
    renderProjectNav(projects, conversations);
    renderScopeFilter(projects, conversations);
    renderScope();
    updateButtons();
  }

  /** @param {Rule[]} projects @param {Rule[]} conversations */
  function renderProjectNav(projects, conversations) {
    const nav = $('project-nav');
    const q = state.query;
    /** @param {string} text @param {Node} mark @param {string|null} title @param {boolean} active @param {() => void} action */
    const entry = (text, mark, title, active, action) => h('button', {
      type: 'button', class: 'scope-entry' + (active ? ' active' : ''), title, 'aria-current': active ? 'true' : null,
      onclick: action,
    }, mark, h('span', { class: 'scope-name', text }));
    const focusFilter = () => {
      if (state.view !== 'queue') setView('queue');
      $('scope-filter').focus();
    };
    /** @type {Node[]} */
    const nodes = [entry('全部追踪内容', iconSpan('layers'), null, !q.project && !q.session_id, () => filterScope(''))];
    if (projects.length) {
      nodes.push(h('p', { class: 'scope-caption', text: '项目 ' + projects.length }));
      for (const p of projects.slice(0, SIDEBAR_LIMIT)) {
        const path = p.path || '';
        nodes.push(entry(p.name || path, h('span', { class: 'square-mark', 'aria-hidden': 'true' }),
          path + '\n' + windowLabel(p), q.project === path, () => filterProject(path)));
      }
      if (projects.length > SIDEBAR_LIMIT) {
        nodes.push(h('button', { type: 'button', class: 'scope-more', onclick: focusFilter,
          text: '其余 ' + (projects.length - SIDEBAR_LIMIT) + ' 个项目，打开筛选器查看' }));
      }
    }
    if (conversations.length) {
      nodes.push(h('p', { class: 'scope-caption', text: '单个对话 ' + conversations.length }));
      for (const c of conversations.slice(0, SIDEBAR_LIMIT)) {
        const id = c.session_id || '';
        nodes.push(entry(c.title || firstChars(id, 12), iconSpan('chat'),
          (c.title || '') + '\n' + id + '\n' + windowLabel(c), q.session_id === id,
          () => filterScope('session:' + id)));
      }
      if (conversations.length > SIDEBAR_LIMIT) {
        nodes.push(h('button', { type: 'button', class: 'scope-more', onclick: focusFilter,
          text: '其余 ' + (conversations.length - SIDEBAR_LIMIT) + ' 个对话，打开筛选器查看' }));
      }
    }
    if (!projects.length && !conversations.length) {
      nodes.push(h('div', { class: 'scope-empty' }, h('p', { text: '还没有开启追踪' }),
        h('button', { type: 'button', class: 'button small secondary', text: '选择项目或对话', onclick: openSettings })));
    }
    nav.replaceChildren(...nodes);
  }

  /** @param {Rule[]} projects @param {Rule[]} conversations */
  function renderScopeFilter(projects, conversations) {
    const select = /** @type {HTMLSelectElement} */ ($('scope-filter'));
    /** @type {Node[]} */
    const options = [h('option', { value: '', text: '全部追踪内容' })];
    if (projects.length) {
      options.push(h('optgroup', { label: '项目' },
        ...projects.map((p) => h('option', { value: 'project:' + (p.path || ''), text: p.name || p.path || '' }))));
    }
    if (conversations.length) {
      options.push(h('optgroup', { label: '单个对话' },
        ...conversations.map((c) => h('option', { value: 'session:' + (c.session_id || ''),
          text: c.title || c.session_id || '' }))));
    }
    select.replaceChildren(...options);
    select.value = scopeValue();
  }

  function scopeValue() {
    if (state.query.session_id) return 'session:' + state.query.session_id;
    if (state.query.project) return 'project:' + state.query.project;
    return '';
  }

  function renderScope() {
    const config = state.config;
    const projects = enabledProjects(config);
    const conversations = enabledConversations(config);
    /** @type {Rule|undefined} */
    let chosen;
    let kind = '';
    if (state.query.session_id) {
      chosen = conversations.find((c) => c.session_id === state.query.session_id);
      kind = '对话';
    } else if (state.query.project) {
      chosen = projects.find((p) => p.path === state.query.project);
      kind = '项目';
    }
    let label = '按各自范围';
    if (chosen) label = windowLabel(chosen);
    else {
      const all = [...projects, ...conversations];
      const hours = new Set(all.map((r) => windowHours(r)));
      if (all.length && hours.size === 1) label = windowLabel(all[0]);
    }
    setText($('scope-badge-text'), chosen ? '规则：' + label : label);
    const range = $('window-range');
    if (chosen) {
      setText(range, kind + '规则：' + label);
      range.title = '筛选仅选择查看对象；符合其他追踪规则的内容仍会收录。';
    } else {
      setText(range, projects.length + ' 个项目，' + conversations.length + ' 个对话');
      range.title = '每项使用各自的时间范围；全部历史会补扫已有用户输入，仍保留排除和查重。';
    }
  }

  function pendingCount() {
    return Number(state.page.summary.pending) || 0;
  }
  function updateRequired() {
    return Boolean(state.update && state.update.update_required);
  }
  function installing() {
    return Boolean(state.update && INSTALL_STATES.has(state.update.state || ''));
  }
  function serverReady() {
    return Boolean(state.config && state.config.server_url && state.config.token_configured);
  }

  /** The exclude/restore/withdraw button of the shown detail, kept in step with the job flags. */
  /** @type {{button: HTMLButtonElement, background: boolean}|null} */
  let detailAction = null;

  function updateButtons() {
    const pending = pendingCount();
    const required = updateRequired();
    const inst = installing();
    const jobs = state.busy || state.backgroundBusy;
    let label = '暂无待上传';
    if (inst) label = '正在更新…';
    else if (required) label = '升级后可上传';
    else if (jobs) label = '正在处理…';
    else if (pending > 0) label = '上传 ' + pending + ' 条';
    setText($('upload-label'), label);
    const upload = $button('upload-button');
    upload.disabled = jobs || pending <= 0 || !serverReady() || !hasTracking(state.config) || required || inst;
    let hint = '仅上传当前启用项目和对话中符合各自时间范围、未排除且尚未上传的提示词；列表筛选不会改变上传范围';
    if (required) hint = '当前版本低于服务端要求，请先在软件更新中升级；扫描和预览仍可使用';
    else if (!serverReady()) hint = '请先配置服务地址和个人采集令牌';
    upload.title = hint;
    $button('scan-button').disabled = jobs || !state.config || inst;
    $button('open-document').disabled = !(state.config && state.config.server_url);
    if (detailAction) {
      detailAction.button.disabled = state.busy || (detailAction.background && state.backgroundBusy);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Queue: list, summary, selection, filters

  /**
   * @param {boolean} [placeholder]
   * @returns {Promise<boolean>} whether this read's answer was shown
   */
  async function loadList(placeholder = true) {
    const version = ++state.listVersion;
    const list = $('prompt-list');
    state.loading = true;
    list.setAttribute('aria-busy', 'true');
    if (placeholder) list.replaceChildren(skeletonList());
    renderPager();
    try {
      const answer = await invoke('list_prompts', { query: { ...state.query } });
      if (version !== state.listVersion || state.closed) return false;
      state.page = normalizePage(answer);
      state.loading = false;
      state.selected.clear();
      list.setAttribute('aria-busy', 'false');
      renderList();
      const items = state.page.items;
      if (items.length && state.view === 'queue') {
        if (state.detailId && items.some((item) => item.id === state.detailId)) {
          loadDetail(state.detailId, state.detailPage);
        } else {
          loadDetail(items[0].id, 1);
        }
      } else {
        if (!items.some((item) => item.id === state.detailId)) {
          state.detailId = null;
          state.detailPage = 1;
        }
        state.detailVersion += 1;
        state.detail = null;
        showDetailEmpty('留存之前，仔细看一眼', '选择左侧提示词，查看完整内容。不想上传的内容可以永久排除。');
      }
      return true;
    } catch (err) {
      if (version !== state.listVersion || state.closed) return false;
      state.loading = false;
      list.setAttribute('aria-busy', 'false');
      list.replaceChildren(emptyState('未能读取提示词', message(err), '重新读取', () => { loadList(); }));
      renderPager();
      showError(err);
      return false;
    }
  }

  function renderPager() {
    const { total, page_size: size } = state.page;
    const page = state.page.page;
    const pages = Math.max(1, Math.ceil(total / (size || PAGE_SIZE)));
    setText($('page-number'), page + ' / ' + pages);
    $button('prev-page').disabled = page <= 1 || state.loading;
    $button('next-page').disabled = page >= pages || state.loading;
    if (total) {
      const first = (page - 1) * size + 1;
      const last = Math.min(page * size, total);
      setText($('pager-text'), '显示 ' + first + '–' + last + ' / ' + total + ' 条');
    } else {
      setText($('pager-text'), '每页最多 40 条');
    }
  }

  function renderList() {
    setText($('list-count'), state.page.total + ' 条提示词');
    renderPager();
    const list = $('prompt-list');
    if (state.page.items.length) {
      list.replaceChildren(...state.page.items.map(promptRow));
    } else {
      list.replaceChildren(listEmptyState());
    }
    updateSelection();
    renderSummary();
  }

  function listEmptyState() {
    if (!hasTracking(state.config)) {
      return emptyState('从一个项目或对话开始', '选择要追踪的内容，可分别同步最近几小时或全部历史。',
        '设置追踪内容', openSettings);
    }
    if (state.query.search) {
      return emptyState('没有找到匹配的提示词', '试试其他关键词，或清除搜索条件。', '清除搜索', () => {
        $input('search-input').value = '';
        window.clearTimeout(state.searchTimer);
        state.query.search = '';
        state.query.page = 1;
        loadList();
      });
    }
    if (state.query.status) {
      return emptyState('暂无' + statusText(state.query.status) + '内容', '可以切换到全部，查看追踪范围内的其他提示词。',
        '查看全部', () => filterStatus(''));
    }
    return emptyState('当前范围内，还没有待整理的内容', '扫描启用的项目和对话，符合各自时间范围的提示词会出现在这里。',
      '扫描一次', () => { scan(); });
  }

  /** @param {PromptItem} item */
  function promptRow(item) {
    const shown = item.id === state.detailId;
    const selectable = SELECTABLE.has(item.status);
    const row = h('article', { class: 'prompt-row' + (shown ? ' selected' : ''), 'data-id': item.id });
    addStatusClass(row, item.status, STATUS);
    const check = /** @type {HTMLInputElement} */ (h('input', {
      type: 'checkbox', class: 'check row-check', checked: state.selected.has(item.id), disabled: !selectable,
      'aria-label': '选择提示词：' + firstChars(item.preview, 24),
    }));
    check.addEventListener('change', () => {
      if (check.checked) state.selected.add(item.id);
      else state.selected.delete(item.id);
      updateSelection();
    });
    const label = projectLabel(item);
    const open = h('button', {
      type: 'button', class: 'row-open', 'aria-pressed': String(shown),
      'aria-label': '查看' + label + '的提示词全文，' + statusText(item.status),
      onclick: () => { loadDetail(item.id, 1); },
    });
    // The project tag and the time take the pointer for their hover texts; a click there opens the row too.
    row.addEventListener('click', (event) => {
      if (event.target instanceof Element && event.target.closest('.project-tag, .row-time')) open.click();
    });
    const date = parseTime(item.timestamp);
    const time = h('time', { class: 'row-time num', text: rowTime(item.timestamp),
      datetime: date ? date.toISOString() : null, title: fullTime(item.timestamp) || null });
    row.append(check, open,
      h('div', { class: 'row-head' },
        h('span', { class: 'project-tag', text: label, title: item.project || '单独追踪的对话' }), time),
      h('p', { class: 'row-preview', text: item.preview || '' }),
      h('div', { class: 'row-foot' },
        h('span', { class: 'row-session',
          text: '对话：' + (item.session_title || firstChars(item.session_id, 8)) }),
        statusLabel(item.status)));
    return row;
  }

  function markSelectedRow() {
    for (const row of $('prompt-list').querySelectorAll('.prompt-row')) {
      const on = row.getAttribute('data-id') === state.detailId;
      row.classList.toggle('selected', on);
      const open = row.querySelector('.row-open');
      if (open) open.setAttribute('aria-pressed', String(on));
    }
  }

  function selectableIds() {
    return state.page.items.filter((item) => SELECTABLE.has(item.status)).map((item) => item.id);
  }

  function updateSelection() {
    const count = state.selected.size;
    setHidden($('bulk-actions'), count === 0);
    setText($('selected-count'), '已选 ' + count + ' 条');
    setHidden($('sort-note'), count > 0);
    const all = $input('select-all');
    const ids = selectableIds();
    const chosen = ids.filter((id) => state.selected.has(id)).length;
    all.disabled = ids.length === 0;
    all.checked = ids.length > 0 && chosen === ids.length;
    all.indeterminate = count > 0 && chosen < ids.length;
  }

  function renderSummary() {
    const s = state.page.summary;
    /** @param {string} key */
    const n = (key) => Number(s[key]) || 0;
    setText($('summary-pending'), String(n('pending')));
    setText($('summary-uploaded'), String(n('uploaded')));
    setText($('summary-excluded'), String(n('excluded')));
    setText($('summary-duplicate'), String(n('duplicate')));
    setText($('count-all'), String(SUMMARY_KEYS.reduce((sum, key) => sum + n(key), 0)));
    setText($('count-pending'), String(n('pending')));
    setText($('count-excluded'), String(n('excluded')));
    setText($('count-withdrawn'), String(n('withdrawn')));
    setText($('nav-count'), String(n('pending')));
    renderScope();
    updateButtons();
  }

  /** @param {string} value */
  function filterScope(value) {
    if (value.startsWith('project:')) {
      state.query.project = value.slice('project:'.length);
      state.query.session_id = '';
    } else if (value.startsWith('session:')) {
      state.query.session_id = value.slice('session:'.length);
      state.query.project = '';
    } else {
      state.query.project = '';
      state.query.session_id = '';
    }
    state.query.page = 1;
    if (state.view === 'history') {
      state.detailId = null;
      state.detailPage = 1;
      setView('queue');
    }
    renderConfig();
    loadList();
  }

  /** @param {string} [path] */
  function filterProject(path) {
    filterScope(path ? 'project:' + path : '');
  }

  /** @param {string} status */
  function filterStatus(status) {
    state.query.status = status;
    state.query.page = 1;
    for (const tab of $('status-tabs').querySelectorAll('[role="tab"]')) {
      const on = (tab.getAttribute('data-status') || '') === status;
      tab.classList.toggle('active', on);
      tab.setAttribute('aria-selected', String(on));
      tab.setAttribute('tabindex', on ? '0' : '-1');
    }
    loadList();
  }

  /** Arrow keys, Home and End on a tab strip. */
  /** @param {KeyboardEvent} event @param {HTMLElement} strip @param {(tab: HTMLElement) => void} activate */
  function tabKeys(event, strip, activate) {
    const tabs = /** @type {HTMLElement[]} */ ([...strip.querySelectorAll('[role="tab"]')]);
    const at = tabs.indexOf(/** @type {HTMLElement} */ (event.target));
    if (at < 0) return;
    let next = -1;
    if (event.key === 'ArrowRight') next = (at + 1) % tabs.length;
    else if (event.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    event.preventDefault();
    tabs[next].focus();
    activate(tabs[next]);
  }

  // ---------------------------------------------------------------------------------------------
  // Detail panel

  /** @param {string} title @param {string} text @param {{actionText: string, action: () => void}} [button] */
  function showDetailEmpty(title, text, button) {
    detailAction = null;
    $('detail-panel').replaceChildren(
      emptyState(title, text, button && button.actionText, button && button.action, 'document'));
  }

  /** @param {string} id @param {number} [page] @param {'prev'|'next'|null} [focusTarget] */
  async function loadDetail(id, page = 1, focusTarget = null) {
    state.detailId = id;
    state.detailPage = page;
    const version = ++state.detailVersion;
    state.detail = null;
    showDetailEmpty('正在读取提示词', '每次只加载当前页，完整内容可以逐页查看。');
    markSelectedRow();
    while (state.detailInFlight) await state.detailInFlight;
    const stale = () => version !== state.detailVersion || state.closed || state.view !== 'queue';
    if (stale()) return;
    const request = invoke('prompt_detail_page', { id, page });
    const running = request.then(() => undefined, () => undefined);
    state.detailInFlight = running;
    try {
      const answer = await request;
      if (stale()) return;
      state.detailPage = Number(answer.page) || page;
      state.detail = answer;
      renderDetail(answer);
      if (focusTarget) focusDetailPager(focusTarget);
    } catch (err) {
      if (version !== state.detailVersion || state.closed) return;
      showDetailEmpty('正文未能读取', message(err),
        { actionText: '重试', action: () => { loadDetail(id, page); } });
    } finally {
      if (state.detailInFlight === running) state.detailInFlight = null;
    }
  }

  /** @param {'prev'|'next'} direction */
  function focusDetailPager(direction) {
    const prev = document.getElementById('detail-prev');
    const next = document.getElementById('detail-next');
    const wanted = /** @type {HTMLButtonElement|null} */ (direction === 'prev' ? prev : next);
    if (wanted && !wanted.disabled) { wanted.focus(); return; }
    for (const b of /** @type {Array<HTMLButtonElement|null>} */ ([prev, next])) {
      if (b && !b.disabled) { b.focus(); return; }
    }
  }

  /** @type {Record<string, [string, string]>} */
  const DETAIL_NOTICES = {
    excluded: ['已永久排除。即使再次扫描或重启应用，也不会上传相同项目中的这条提示词。可随时恢复。', 'shield'],
    uploaded: ['这条提示词已上传。误上传时可前往网站确认撤回；也可在网站“我的归档”批量操作。', 'check'],
    withdrawn: ['这条提示词已从网站撤回，本机仍保留原文。后续扫描、切换全部历史及自动上传都不会重新发布。', 'shield'],
    duplicate: ['同一项目中已发现相同内容，本条不会重复上传。', 'layers'],
    uncertain: ['服务端回执尚未确认，请查看网站和上传记录；重试时会由服务端自动查重。', 'alert'],
  };

  /** @param {DetailPage} d */
  function renderDetail(d) {
    const total = Math.max(1, Number(d.total_pages) || 1);
    const page = Number(d.page) || 1;
    const several = total > 1;
    const content = typeof d.content === 'string' ? d.content : '';
    const copyText = several ? '复制本页' : '复制提示词全文';
    const top = h('div', { class: 'detail-top' },
      h('h2', { text: '当前提示词' }), statusLabel(d.status),
      h('button', { type: 'button', class: 'button small quiet copy-button', title: copyText, 'aria-label': copyText,
        onclick: () => { copyContent(content, several); } }, iconSpan('copy'), h('span', { text: copyText })));
    const title = d.session_title || '未命名对话';
    const meta = h('div', { class: 'detail-meta' },
      h('span', { class: 'meta-item', title: d.project || '单独追踪的对话' },
        iconSpan(d.project ? 'folder' : 'chat'), h('span', { text: projectLabel(d) })),
      h('span', { class: 'meta-item num' }, iconSpan('clock'), h('span', { text: dateTime(d.timestamp) })),
      h('span', { class: 'meta-item num' }, iconSpan('text'),
        h('span', { text: (several ? '全文 ' : '') + (Number(d.chars) || 0).toLocaleString('zh-CN') + ' 字符' })));
    const conversation = h('details', { class: 'conversation', title: '展开查看完整对话标题与 ID' },
      h('summary', {}, iconSpan('chevron-right'), h('span', { class: 'conv-caption', text: '所属对话' }),
        h('span', { class: 'conv-title', text: title })),
      h('dl', {},
        h('dt', { text: '完整标题' }), h('dd', { text: title }),
        h('dt', { text: '对话 ID' }), h('dd', { class: 'mono', text: d.session_id || '' })));
    const notice = DETAIL_NOTICES[d.status];
    const body = h('div', { class: 'detail-body' }, meta, conversation,
      h('pre', { class: 'detail-content', text: content }),
      notice ? h('p', { class: 'notice ' + d.status }, iconSpan(notice[1]), h('span', { text: notice[0] })) : null);

    /** @type {HTMLElement|null} */
    let pager = null;
    if (several) {
      const prev = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'button small secondary',
        id: 'detail-prev', text: '上一页', disabled: page <= 1,
        onclick: () => { if (state.detailId) loadDetail(state.detailId, page - 1, 'prev'); } }));
      const next = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: 'button small secondary',
        id: 'detail-next', text: '下一页', disabled: page >= total,
        onclick: () => { if (state.detailId) loadDetail(state.detailId, page + 1, 'next'); } }));
      pager = h('nav', { class: 'detail-pager', 'aria-label': '提示词正文分页' },
        h('span', { class: 'detail-pager-text' }, h('span', { class: 'num', text: '第 ' + page + ' / ' + total + ' 页' }),
          h('small', { text: '按页完整展示，上传仍使用全文' })),
        h('span', { class: 'detail-pager-buttons' }, prev, next));
    }

    let hint = '只同步用户输入，不包含助手回复。';
    let actionText = '不上传这条';
    let actionIcon = 'exclude';
    let background = false;
    /** @type {() => void} */
    let action = () => { excludeItems([d.id], true); };
    if (d.status === 'withdrawn') {
      hint = '网站已撤回 · 本机保留 · 不再上传';
      actionText = '打开我的归档';
      actionIcon = 'external';
      action = () => { openDocument(); };
    } else if (d.status === 'uploaded') {
      hint = '将在网站登录后确认撤回，保留本机记录。';
      actionText = '撤回网站上的这条';
      actionIcon = 'external';
      background = true;
      action = () => { openWithdrawal(d.id); };
    } else if (d.status === 'excluded') {
      hint = '恢复后，将重新参与查重与上传。';
      actionText = '恢复待上传';
      actionIcon = 'restore';
      action = () => { excludeItems([d.id], false); };
    }
    const button = /** @type {HTMLButtonElement} */ (h('button', { type: 'button',
      class: 'button ' + (d.status === 'withdrawn' ? 'secondary' : 'primary'), onclick: action },
    iconSpan(actionIcon), h('span', { text: actionText })));
    const foot = h('div', { class: 'detail-foot' }, h('p', { class: 'detail-hint', text: hint }), button);
    $('detail-panel').replaceChildren(h('div', { class: 'detail' }, top, body, pager, foot));
    detailAction = d.status === 'withdrawn' ? null : { button, background };
    updateButtons();
  }

  /** @param {string[]} ids @param {boolean} excluded */
  async function excludeItems(ids, excluded) {
    if (!ids.length || state.busy) return;
    const sent = ids.slice(0, PAGE_SIZE);
    const before = state.page.items.map((item) => item.id);
    try {
      await invoke('set_excluded', { ids: sent, excluded });
      if (state.closed) return;
      toast(excluded ? '已排除 ' + sent.length + ' 条提示词，后续扫描会记住这个决定。' : '已恢复，上传前会重新查重。');
      if (await loadList(false)) focusAfterAction(before, sent);
    } catch (err) {
      if (!state.closed) showError(err);
    }
  }

  /**
   * The button that ran an action is gone once the list and detail are drawn again; the keyboard goes on
   * from the row after the acted-on ones (else the nearest one before them), or from the list itself.
   * @param {string[]} before the list's ids when the action started @param {string[]} acted
   */
  function focusAfterAction(before, acted) {
    const current = document.activeElement;
    if (current && current !== document.body && current.isConnected && current.getClientRects().length) return;
    const shown = new Set(state.page.items.map((item) => item.id));
    const done = new Set(acted);
    const last = Math.max(...acted.map((id) => before.indexOf(id)));
    const after = before.slice(last + 1).find((id) => shown.has(id) && !done.has(id));
    const earlier = before.slice(0, Math.max(0, last)).reverse().find((id) => shown.has(id) && !done.has(id));
    const target = after || earlier || (state.page.items[0] && state.page.items[0].id);
    const rows = [...$('prompt-list').querySelectorAll('.prompt-row')];
    const row = rows.find((r) => r.getAttribute('data-id') === target);
    const open = row && /** @type {HTMLElement|null} */ (row.querySelector('.row-open'));
    (open || $('prompt-list')).focus();
  }

  /** @param {string} id */
  async function openWithdrawal(id) {
    try {
      await invoke('open_withdrawal', { id });
      if (!state.closed) toast('已打开网站，请登录本人账号并确认撤回。', 'info');
    } catch (err) {
      if (!state.closed) showError(err);
    }
  }

  /** @param {string} text */
  function fallbackCopy(text) {
    const area = /** @type {HTMLTextAreaElement} */ (h('textarea', { class: 'copy-buffer', 'aria-hidden': 'true',
      readonly: true, tabindex: '-1' }));
    area.value = text;
    document.body.append(area);
    try {
      area.select();
      if (!document.execCommand('copy')) throw '请选中全文后使用系统复制快捷键。';
    } finally {
      area.remove();
    }
  }

  /** @param {string} content @param {boolean} currentPage */
  async function copyContent(content, currentPage) {
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        await navigator.clipboard.writeText(content);
      } else {
        fallbackCopy(content);
      }
      toast(currentPage ? '已复制当前页正文。' : '已复制提示词全文。');
    } catch (err) {
      toast('复制未完成：' + message(err), 'info');
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Top bar actions and history

  /** @param {boolean} [afterSave] */
  async function scan(afterSave = false) {
    if (state.busy && !afterSave) return;
    state.busy = true;
    updateButtons();
    setRuntime('正在按各自范围扫描项目与对话，历史回填可能需要一些时间…', 'busy');
    try {
      const summary = await invoke('scan_prompts');
      if (state.closed) return;
      const added = summary && typeof summary === 'object' ? Number(summary.added) || 0 : 0;
      toast((afterSave ? '设置已保存，历史补扫完成' : '扫描完成') + '，发现 ' + added + ' 条新提示词。');
      const warnings = summary && Array.isArray(summary.warnings) ? summary.warnings : [];
      if (warnings.length) {
        showError('扫描提示：' + warnings.slice(0, 3).join('；')
          + (warnings.length > 3 ? '。其他提示请查看应用日志。' : ''));
      }
      state.query.page = 1;
      await loadList();
    } catch (err) {
      if (state.closed) return;
      if (afterSave) {
        await loadList(false);
        showError('设置已保存，补扫失败：' + message(err) + '。设置仍然有效，可稍后点击“扫描”重试。');
      } else {
        showError(err);
      }
    } finally {
      if (!state.closed) {
        state.busy = false;
        updateButtons();
        refreshRuntime();
      }
    }
  }

  async function upload() {
    if (updateRequired()) {
      openUpdates();
      return;
    }
    if (state.busy || state.backgroundBusy || installing() || !serverReady() || !hasTracking(state.config)) return;
    state.busy = true;
    updateButtons();
    setRuntime('正在上传到服务端，请保持应用运行…', 'busy');
    try {
      const answer = await invoke('upload_now');
      if (state.closed) return;
      /** @type {Run[]} */
      const runs = Array.isArray(answer) ? answer : [];
      const success = runs.filter((r) => r.status === 'uploaded').reduce((sum, r) => sum + (Number(r.count) || 0), 0);
      const problem = runs.find((r) => r.status !== 'uploaded' && r.status !== 'withdrawn');
      const withdrawn = runs.find((r) => r.status === 'withdrawn');
      if (problem) {
        showError((Object.prototype.hasOwnProperty.call(STATUS, problem.status) ? STATUS[problem.status] : '未完成上传')
          + '：' + (problem.message || ''));
      }
      let text = '没有新的可上传提示词。';
      if (success) {
        text = DEMO ? '演示完成，' + success + ' 条已标记为上传；未访问服务端。'
          : '已上传 ' + success + ' 条提示词到共享归档。';
      } else if (problem) text = '本次上传有未完成项，请查看上传记录。';
      else if (withdrawn) text = withdrawn.message || text;
      toast(text, problem ? 'info' : 'success');
      await loadList(false);
      if (state.view === 'history') loadHistory();
    } catch (err) {
      if (state.closed) return;
      showError(err);
      refreshUpdateStatus();
    } finally {
      if (!state.closed) {
        state.busy = false;
        updateButtons();
        if (state.detail) renderDetail(state.detail);
        refreshRuntime();
      }
    }
  }

  async function openDocument() {
    if (!state.config || !state.config.server_url) {
      openSettings();
      return;
    }
    try {
      await invoke('open_document');
    } catch (err) {
      if (!state.closed) showError(err);
    }
  }

  async function loadHistory() {
    const refresh = $button('refresh-history');
    const list = $('history-list');
    refresh.disabled = true;
    try {
      const answer = await invoke('upload_history');
      if (state.closed) return;
      /** @type {Run[]} */
      const runs = (Array.isArray(answer) ? answer : []).slice(0, HISTORY_LIMIT);
      if (!runs.length) {
        list.replaceChildren(emptyState('还没有上传记录', '配置服务地址和个人采集令牌后，即可从上传预览中开始第一次同步。',
          '返回上传预览', () => setView('queue'), 'history'));
      } else {
        list.replaceChildren(...runs.map(historyRow));
      }
    } catch (err) {
      if (state.closed) return;
      list.replaceChildren(emptyState('上传记录未能读取', message(err), '重新读取', () => { loadHistory(); }, 'history'));
    } finally {
      refresh.disabled = false;
    }
  }

  /** @param {Run} run */
  function historyRow(run) {
    const date = parseTime(run.started_at);
    const id = String(run.id || '');
    return h('div', { class: 'history-row' },
      h('div', { class: 'history-time' },
        h('time', { class: 'num', text: dateTime(run.started_at), datetime: date ? date.toISOString() : null }),
        h('small', { text: date ? yearWeekdayFormat.format(date) : '' })),
      h('div', { class: 'history-status' }, statusLabel(run.status)),
      h('div', { class: 'history-count num', text: (Number(run.count) || 0) + ' 条' }),
      h('div', { class: 'history-message' },
        h('p', { text: run.message || '' }),
        h('small', { class: 'batch mono', title: id, text: '批次 ' + firstChars(id, 16) })));
  }

  // ---------------------------------------------------------------------------------------------
  // Settings dialog

  const settingsDialog = () => $dialog('settings-dialog');

  function openSettings() {
    if (!state.config) {
      toast('配置尚未读取，请重新打开应用。', 'info');
      return;
    }
    const draft = normalizeConfig(state.config);
    state.draft = draft;
    $input('codex-home').value = draft.codex_home || '';
    $input('server-url').value = draft.server_url || '';
    const token = $input('collector-token');
    token.value = '';
    token.placeholder = draft.token_configured ? '已保存，留空保持不变' : '从网站“我的账号”复制个人采集令牌';
    /** @type {HTMLTextAreaElement} */ ($('excluded-keywords')).value = draft.excluded_keywords.join('\n');
    $input('settings-auto-install').checked = draft.auto_install_updates !== false;
    for (const id of ['project-search', 'conversation-search', 'project-path', 'conversation-id']) $input(id).value = '';
    state.pickerPage = { projects: 1, conversations: 1 };
    setSettingsMessage('修改保存后生效', false);
    setServerStatus(state.connectionBusy ? '正在检查服务端连接…' : '先保存服务地址和令牌，再检查连接。', '');
    $button('check-server').disabled = state.connectionBusy;
    setText($('project-hint'), '勾选整个项目中的对话，或切换到“单个对话”精确选择。');
    setText($('conversation-hint'), '不必选择整个项目，也可以单独追踪一个对话。');
    $('project-hint').classList.remove('error');
    $('conversation-hint').classList.remove('error');
    renderTrackingPicker('projects');
    renderTrackingPicker('conversations');
    updateTabCounts();
    showTrackingTab('projects');
    if (!settingsDialog().open) settingsDialog().showModal();
  }

  function closeSettings() {
    if (state.settingsBusy) return;
    closeSettingsDialog();
  }

  // The draft and the typed key go as the page closes the dialog, not only when its close event
  // comes later: the page may read the fields, or open the dialog again, before that.
  function closeSettingsDialog() {
    if (settingsDialog().open) settingsDialog().close();
    onSettingsClosed();
  }

  function onSettingsClosed() {
    // A close event that comes after the dialog was opened again leaves the new draft alone.
    if (settingsDialog().open) return;
    state.draft = null;
    $input('collector-token').value = '';
  }

  /** @param {string} text @param {boolean} error */
  function setSettingsMessage(text, error) {
    const line = $('settings-message');
    setText(line, text);
    line.classList.toggle('error', error);
  }

  /** @param {string} text @param {''|'success'|'error'} look */
  function setServerStatus(text, look) {
    const line = $('server-status');
    setText(line, text);
    line.classList.toggle('success', look === 'success');
    line.classList.toggle('error', look === 'error');
  }

  /** @param {'projects'|'conversations'} tab */
  function showTrackingTab(tab) {
    state.trackingTab = tab;
    const projects = tab === 'projects';
    for (const [id, on] of /** @type {Array<[string, boolean]>} */ ([['tab-projects', projects],
      ['tab-conversations', !projects]])) {
      const el = $(id);
      el.classList.toggle('active', on);
      el.setAttribute('aria-selected', String(on));
      el.setAttribute('tabindex', on ? '0' : '-1');
    }
    setHidden($('panel-projects'), !projects);
    setHidden($('panel-conversations'), projects);
  }

  function updateTabCounts() {
    const draft = state.draft;
    setText($('project-tab-count'), String(draft ? draft.projects.filter((p) => p.enabled).length : 0));
    setText($('conversation-tab-count'), String(draft ? draft.conversations.filter((c) => c.enabled).length : 0));
  }

  /** @param {Rule} rule @param {boolean} project */
  function ruleName(rule, project) {
    return (project ? rule.name : rule.title) || (project ? rule.path : rule.session_id) || '';
  }

  /** @param {'projects'|'conversations'} kind */
  function renderTrackingPicker(kind) {
    const draft = state.draft;
    if (!draft) return;
    const project = kind === 'projects';
    const word = project ? '项目' : '对话';
    const term = $input(project ? 'project-search' : 'conversation-search').value.trim().toLocaleLowerCase();
    const rules = draft[kind];
    const matches = rules.filter((rule) => {
      const text = (project ? rule.name || '' : rule.title || '') + ' ' + (project ? rule.path || '' : rule.session_id || '')
        + ' ' + (rule.project || '');
      return text.toLocaleLowerCase().includes(term);
    });
    const pages = Math.max(1, Math.ceil(matches.length / PICKER_PAGE_SIZE));
    const page = Math.min(state.pickerPage[kind], pages);
    state.pickerPage[kind] = page;
    const list = $(project ? 'project-picker' : 'conversation-picker');
    const foot = $(project ? 'project-picker-foot' : 'conversation-picker-foot');
    if (!matches.length) {
      list.replaceChildren(h('p', { class: 'picker-empty', text: term
        ? '没有匹配的' + word + '，搜索会覆盖所有候选。' : '点击“发现' + word + '”，或在下方手动添加。' }));
      foot.replaceChildren();
    } else {
      const shown = matches.slice((page - 1) * PICKER_PAGE_SIZE, page * PICKER_PAGE_SIZE);
      list.replaceChildren(...shown.map((rule) => pickerRow(rule, project)));
      /** @type {Node[]} */
      const parts = [h('span', { class: 'num', text: '共 ' + matches.length + ' 个' + word + ' · 第 ' + page + ' / ' + pages + ' 页' })];
      if (pages > 1) {
        parts.push(h('button', { type: 'button', class: 'button small secondary', text: '上一页',
          'aria-label': word + '候选上一页', disabled: page <= 1,
          onclick: () => { state.pickerPage[kind] = page - 1; renderTrackingPicker(kind); } }));
        parts.push(h('button', { type: 'button', class: 'button small secondary', text: '下一页',
          'aria-label': word + '候选下一页', disabled: page >= pages,
          onclick: () => { state.pickerPage[kind] = page + 1; renderTrackingPicker(kind); } }));
      }
      foot.replaceChildren(...parts);
    }
    list.scrollTop = 0;
  }

  /** @param {Rule} rule @param {boolean} project */
  function pickerRow(rule, project) {
    const word = project ? '项目' : '对话';
    const name = ruleName(rule, project);
    const identifier = (project ? rule.path : rule.session_id) || '';
    const control = lookbackControl(rule, name);
    const check = /** @type {HTMLInputElement} */ (h('input', { type: 'checkbox', class: 'check',
      checked: Boolean(rule.enabled), 'aria-label': '追踪' + word + '：' + name }));
    check.addEventListener('change', () => {
      rule.enabled = check.checked;
      updateTabCounts();
      control.sync();
    });
    const details = [];
    if (!project && (rule.project || rule.updated_at)) {
      details.push(h('small', { class: 'picker-sub', text: [rule.project || '',
        rule.updated_at ? '更新于 ' + dateTime(rule.updated_at) : ''].filter(Boolean).join(' · ') }));
    }
    return h('div', { class: 'picker-row', title: [name, identifier, rule.project || ''].filter(Boolean).join('\n') },
      check,
      h('div', { class: 'picker-text' }, h('strong', { text: name }), h('small', { class: 'mono', text: identifier }),
        ...details),
      control.el);
  }

  /** @param {Rule} rule @param {string} name */
  function lookbackControl(rule, name) {
    const hours = rule.lookback_hours === undefined ? DEFAULT_HOURS : rule.lookback_hours;
    let choice = 'custom';
    if (hours === null) choice = 'all';
    else if (LOOKBACK_CHOICES.some((c) => c.hours === hours)) choice = String(hours);
    const select = /** @type {HTMLSelectElement} */ (h('select', { class: 'lookback', 'aria-label': name + '的时间范围' },
      ...LOOKBACK_CHOICES.map((c) => h('option', { value: c.value, text: c.label }))));
    select.value = choice;
    const field = /** @type {HTMLInputElement} */ (h('input', { type: 'number', class: 'custom-hours', min: '1',
      max: String(MAX_HOURS), step: '1', inputmode: 'numeric', 'aria-label': name + '的自定义小时数' }));
    field.value = hours === null ? String(DEFAULT_HOURS) : hours === 0 ? '' : String(hours);
    const wrap = h('span', { class: 'custom-wrap' }, field, h('span', { text: '小时' }));
    const markInvalid = () => {
      const text = field.value;
      const n = Number(text);
      const bad = text === '' || !Number.isInteger(n) || n < 1 || n > MAX_HOURS;
      field.classList.toggle('invalid', bad);
      field.setAttribute('aria-invalid', String(bad));
    };
    const sync = () => {
      const custom = select.value === 'custom';
      setHidden(wrap, !custom);
      field.disabled = !(rule.enabled && custom);
    };
    field.addEventListener('input', () => {
      rule.lookback_hours = field.value === '' ? 0 : Number(field.value);
      markInvalid();
    });
    select.addEventListener('change', () => {
      if (select.value === 'all') {
        rule.lookback_hours = null;
      } else if (select.value === 'custom') {
        let n = Number(field.value);
        if (field.value === '' || n === 0) n = DEFAULT_HOURS;
        rule.lookback_hours = n;
        field.value = String(n);
        markInvalid();
        sync();
        if (rule.enabled) field.focus();
      } else {
        const n = Number(select.value);
        rule.lookback_hours = n;
        field.value = String(n);
        field.classList.remove('invalid');
        field.setAttribute('aria-invalid', 'false');
      }
      sync();
    });
    if (choice === 'custom') markInvalid();
    sync();
    return { el: h('span', { class: 'lookback-control' }, select, wrap), sync };
  }

  function addProject() {
    const draft = state.draft;
    if (!draft) return;
    const fieldEl = $input('project-path');
    const text = fieldEl.value.trim().replace(/[\\/]+$/, '');
    if (!text) {
      fieldEl.focus();
      return;
    }
    if (!/^(?:[A-Za-z]:[\\/]|[\\/]|~[\\/])/.test(text)) {
      setSettingsMessage('请填写完整项目路径，例如 /Users/me/Project 或 C:\\Project。', true);
      return;
    }
    const existing = draft.projects.find((p) => p.path === text);
    if (existing) existing.enabled = true;
    else {
      const parts = text.split(/[\\/]/).filter((part) => part !== '');
      draft.projects.unshift({ path: text, name: parts.length ? parts[parts.length - 1] : text, enabled: true,
        lookback_hours: DEFAULT_HOURS });
    }
    fieldEl.value = '';
    $input('project-search').value = '';
    state.pickerPage.projects = 1;
    renderTrackingPicker('projects');
    updateTabCounts();
    setSettingsMessage('项目已加入白名单，保存后生效。', false);
  }

  function addConversation() {
    const draft = state.draft;
    if (!draft) return;
    const fieldEl = $input('conversation-id');
    const text = fieldEl.value.trim();
    if (!text) {
      fieldEl.focus();
      return;
    }
    if (!/^[A-Za-z0-9_-]{1,256}$/.test(text)) {
      setSettingsMessage('请粘贴对话 ID，不要填写分享链接、空格或路径。', true);
      return;
    }
    const existing = draft.conversations.find((c) => c.session_id === text);
    if (existing) existing.enabled = true;
    else {
      draft.conversations.unshift({ session_id: text, title: '对话 ' + text.slice(0, 12), enabled: true,
        lookback_hours: DEFAULT_HOURS });
    }
    fieldEl.value = '';
    $input('conversation-search').value = '';
    state.pickerPage.conversations = 1;
    renderTrackingPicker('conversations');
    updateTabCounts();
    setSettingsMessage('对话已加入追踪，保存后将按所选范围补扫。', false);
  }

  /** @param {string} id @param {string} text @param {boolean} error */
  function setHint(id, text, error) {
    setText($(id), text);
    $(id).classList.toggle('error', error);
  }

  /** The data folder field differs from the saved one: discovery would read the old folder. */
  function codexHomeChanged() {
    return $input('codex-home').value.trim() !== ((state.config && state.config.codex_home) || '');
  }

  async function discoverProjects() {
    const draft = state.draft;
    if (!draft || state.settingsBusy) return;
    if (codexHomeChanged()) {
      setHint('project-hint', '请先保存新的 Codex 目录，再点击“发现项目”。', true);
      return;
    }
    const button = $button('discover-projects');
    button.disabled = true;
    setHint('project-hint', '正在读取本机项目，稍候…', false);
    try {
      const answer = await invoke('discover_projects');
      if (state.closed || state.draft !== draft) return;
      const found = Array.isArray(answer) ? answer : [];
      const known = new Set(draft.projects.map((p) => p.path));
      for (const p of found) {
        if (!p || typeof p.path !== 'string' || known.has(p.path)) continue;
        known.add(p.path);
        draft.projects.push({ path: p.path, name: typeof p.name === 'string' && p.name ? p.name : p.path,
          enabled: false, lookback_hours: DEFAULT_HOURS });
      }
      renderTrackingPicker('projects');
      updateTabCounts();
      setHint('project-hint', '发现 ' + found.length + ' 个项目。勾选允许同步的项目，再保存设置。', false);
    } catch (err) {
      if (!state.closed && state.draft === draft) setHint('project-hint', message(err), true);
    } finally {
      button.disabled = false;
    }
  }

  async function discoverConversations() {
    const draft = state.draft;
    if (!draft || state.settingsBusy) return;
    if (codexHomeChanged()) {
      setHint('conversation-hint', '请先保存新的 Codex 目录，再发现对话。', true);
      return;
    }
    const button = $button('discover-conversations');
    button.disabled = true;
    setHint('conversation-hint', '正在发现本机对话，只读取标题和会话信息…', false);
    try {
      const answer = await invoke('discover_conversations');
      if (state.closed || state.draft !== draft) return;
      const found = Array.isArray(answer) ? answer : [];
      for (const c of found) {
        if (!c || typeof c.session_id !== 'string') continue;
        const existing = draft.conversations.find((x) => x.session_id === c.session_id);
        if (existing) {
          if (c.title) existing.title = c.title;
          existing.project = c.project || '';
          existing.updated_at = c.updated_at || '';
        } else {
          draft.conversations.push({ session_id: c.session_id, title: c.title || '', enabled: false,
            lookback_hours: DEFAULT_HOURS, project: c.project || '', updated_at: c.updated_at || '' });
        }
      }
      draft.conversations.sort((a, b) => {
        const x = a.updated_at || '';
        const y = b.updated_at || '';
        if (!x || !y) return (x ? 0 : 1) - (y ? 0 : 1);
        return x < y ? 1 : x > y ? -1 : 0;
      });
      state.pickerPage.conversations = 1;
      renderTrackingPicker('conversations');
      updateTabCounts();
      setHint('conversation-hint', '发现 ' + found.length + ' 个对话。搜索覆盖全部候选，每页显示最多 100 个。', false);
    } catch (err) {
      if (!state.closed && state.draft === draft) setHint('conversation-hint', message(err), true);
    } finally {
      button.disabled = false;
    }
  }

  async function checkServer() {
    if (state.connectionBusy || !state.config) return;
    const draft = state.draft;
    if ($input('server-url').value.trim() !== state.config.server_url || $input('collector-token').value.trim()) {
      setServerStatus('请先保存新的服务地址或令牌，再检查连接。', 'error');
      return;
    }
    const button = $button('check-server');
    state.connectionBusy = true;
    button.disabled = true;
    setServerStatus('正在检查服务地址和个人令牌…', '');
    try {
      const answer = await invoke('check_server');
      if (state.closed) return;
      const same = state.draft === draft;
      const result = answer && typeof answer === 'object' ? answer : {};
      if (same) setServerStatus(typeof result.message === 'string' ? result.message : '', '');
      await loadList(false);
      if (state.closed) return;
      if (same) {
        setServerStatus(typeof result.message === 'string' ? result.message : '',
          result.available === true && result.authenticated === true ? 'success' : 'error');
      } else if (state.draft) {
        setServerStatus('先保存服务地址和令牌，再检查连接。', '');
      }
    } catch (err) {
      if (state.closed) return;
      if (state.draft === draft) setServerStatus(message(err), 'error');
      else if (state.draft) setServerStatus('先保存服务地址和令牌，再检查连接。', '');
    } finally {
      state.connectionBusy = false;
      button.disabled = false;
    }
  }

  /** @returns {{keywords: string[]}|{error: string}} */
  function parseKeywords() {
    const text = /** @type {HTMLTextAreaElement} */ ($('excluded-keywords')).value;
    /** @type {string[]} */
    const keywords = [];
    const seen = new Set();
    for (const line of text.split(/\r?\n/)) {
      const word = line.trim();
      if (!word) continue;
      if (charCount(word) > MAX_KEYWORD_CHARS) return { error: '每个关键词最多 128 个字符，请缩短后保存。' };
      const key = asciiLower(word);
      if (seen.has(key)) continue;
      seen.add(key);
      keywords.push(word);
    }
    if (keywords.length > MAX_KEYWORDS) return { error: '最多可设置 200 个不同的关键词。' };
    return { keywords };
  }

  async function saveSettings() {
    const draft = state.draft;
    if (state.settingsBusy || !draft || !state.config) return;
    const codexHome = $input('codex-home').value.trim();
    if (!codexHome) {
      setSettingsMessage('请填写 Codex 数据目录。', true);
      return;
    }
    const invalid = draft.projects.find((p) => p.enabled && !validWindow(p.lookback_hours))
      || draft.conversations.find((c) => c.enabled && !validWindow(c.lookback_hours));
    if (invalid) {
      const name = invalid.path !== undefined ? invalid.name || invalid.path || '' : invalid.title || invalid.session_id || '';
      setSettingsMessage('“' + name + '”的自定义小时数须为 1–4294967295 的整数，或选择全部历史。', true);
      return;
    }
    const parsed = parseKeywords();
    if ('error' in parsed) {
      setSettingsMessage(parsed.error, true);
      return;
    }
    /** @param {Rule} rule */
    const sentHours = (rule) => {
      const hours = rule.lookback_hours === undefined ? DEFAULT_HOURS : rule.lookback_hours;
      return !rule.enabled && !validWindow(hours) ? DEFAULT_HOURS : hours;
    };
    const serverUrl = $input('server-url').value.trim();
    const token = $input('collector-token').value.trim();
    const tracking = draft.projects.some((p) => p.enabled) || draft.conversations.some((c) => c.enabled);
    const autoUpload = Boolean(serverUrl) && (Boolean(token) || draft.token_configured) && tracking;
    const config = {
      ...draft,
      projects: draft.projects.map((p) => ({ path: p.path || '', name: p.name || '', enabled: Boolean(p.enabled),
        lookback_hours: sentHours(p) })),
      conversations: draft.conversations.map((c) => ({ session_id: c.session_id || '', title: c.title || '',
        enabled: Boolean(c.enabled), lookback_hours: sentHours(c) })),
      codex_home: codexHome,
      server_url: serverUrl,
      collector_token: token,
      excluded_keywords: parsed.keywords,
      auto_install_updates: $input('settings-auto-install').checked,
      auto_upload: autoUpload,
      start_at_login: autoUpload,
    };
    const previousServer = state.config.server_url;
    state.settingsBusy = true;
    const save = $button('settings-save');
    save.disabled = true;
    setSettingsMessage('正在保存…', false);
    renderUpdate();
    try {
      const answer = await invoke('save_config', { config });
      if (state.closed) return;
      state.config = normalizeConfig(answer);
      if (state.config.server_url !== previousServer) {
        state.update = null;
        state.updateVersion += 1;
        state.dismissedUpdateVersion = null;
        renderUpdate();
        if (state.updateActionBusy) state.serverCheckDue = true;
        else checkForUpdates();
      }
      state.settingsBusy = false;
      closeSettingsDialog();
      renderConfig();
      toast('设置已保存，正在按新范围补扫历史…', 'info');
      state.query.page = 1;
      scan(true);
    } catch (err) {
      if (!state.closed) setSettingsMessage(message(err), true);
    } finally {
      state.settingsBusy = false;
      save.disabled = false;
      if (!state.closed) renderUpdate();
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Update dialog

  const updateDialog = () => $dialog('update-dialog');

  function openUpdates() {
    if (!updateDialog().open) updateDialog().showModal();
    renderUpdate();
    refreshUpdateStatus();
  }

  function updateInstallAllowed() {
    const u = state.update;
    if (!u) return false;
    return OFFER_STATES.has(u.state || '') && u.can_install === true && !u.busy && !state.updateActionBusy
      && !state.busy && !state.settingsBusy && !installing();
  }

  function renderUpdate() {
    if (state.closed) return;
    /** @type {UpdateStatus} */
    const u = state.update || { state: 'idle' };
    const st = u.state || 'idle';
    const required = Boolean(u.update_required);
    const offer = OFFER_STATES.has(st);

    let nav = '正在读取版本…';
    if (u.current_version) {
      nav = '当前 v' + u.current_version + (required ? ' · 需要升级' : offer ? ' · 有新版本' : '');
    }
    setText($('update-nav-version'), nav);
    const dot = $('update-nav-dot');
    setHidden(dot, !(required || offer));
    dot.classList.toggle('required', required);

    setText($('update-current'), u.current_version ? 'v' + u.current_version : '—');
    setText($('update-latest'), u.latest_version ? 'v' + u.latest_version : '未获取');
    setText($('update-minimum'), u.minimum_version ? 'v' + u.minimum_version : '未获取');

    const heading = st === 'failed' ? FAILED_HEADINGS[u.error_kind || ''] || '更新未完成'
      : UPDATE_HEADINGS[st] || '准备检查更新';
    setText($('update-heading'), heading);
    let iconName = 'refresh';
    if (st === 'up_to_date') iconName = 'check';
    else if (st === 'failed' || st === 'unsupported') iconName = 'alert';
    else if (required) iconName = 'shield';
    const stateIcon = $('update-state-icon');
    stateIcon.className = 'state-icon';
    addStatusClass(stateIcon, st, UPDATE_STATES);
    if (stateIcon.getAttribute('data-shown') !== iconName) {
      stateIcon.setAttribute('data-shown', iconName);
      stateIcon.replaceChildren(iconSpan(iconName));
    }
    setText($('update-message'), u.message || (st === 'idle' ? '检查是否有可安装的新版本。' : '正在读取更新状态…'));
    setText($('update-notes'), u.notes
      || (st === 'idle' || st === 'checking' ? '检查更新后，这里会显示新版本的改动。' : '此版本未提供额外更新说明。'));

    const banner = $('upgrade-banner');
    const optional = !required && offer && Boolean(u.latest_version) && u.latest_version !== state.dismissedUpdateVersion;
    setHidden(banner, !(required || optional));
    banner.classList.toggle('optional', !required);
    setText($('upgrade-message'), required
      ? '必须更新至 v' + (u.minimum_version || '更新版本') + ' 或以上才能上传。扫描、预览和排除仍可使用。'
      : '发现新版本 v' + (u.latest_version || '') + '，可查看更新并安装，也可以稍后处理。');
    setHidden($('upgrade-dismiss'), required);
    setHidden($('update-required-note'), !required);

    renderProgress(u, st);

    const install = $button('install-update');
    setHidden(install, !(offer && Boolean(u.latest_version)));
    install.disabled = !updateInstallAllowed();
    setText(install, '安装并重启');

    const check = $button('check-updates');
    check.disabled = state.updateActionBusy || ACTIVE_UPDATE_STATES.has(st);
    setText(check, st === 'checking' ? '正在检查…' : st === 'failed' || st === 'unsupported' ? '重新检查' : '检查更新');

    const auto = $input('update-auto-install');
    auto.checked = !(state.config && state.config.auto_install_updates === false);
    auto.disabled = state.autoInstallBusy || state.settingsBusy || state.busy || installing();

    const error = $('update-error');
    setText(error, state.updateError);
    setHidden(error, !state.updateError);

    let foot = '自动安装已关闭；仍每天检查并提醒，可手动安装。';
    if (INSTALL_STATES.has(st)) foot = '更新完成后应用会自动重启，本机记录与采集设置会保留。';
    else if (st === 'checking') foot = '检查更新期间，扫描与预览仍可使用。';
    else if (state.busy || u.busy) foot = '扫描或上传正在进行，结束后即可安装更新。';
    else if (auto.checked) foot = '每天检查更新，下载完成后会在采集与上传结束时自动安装。';
    setText($('update-footnote'), foot);

    updateButtons();
  }

  /** @param {UpdateStatus} u @param {string} st */
  function renderProgress(u, st) {
    const area = $('update-progress');
    const shown = st === 'downloading' || st === 'installing' || st === 'ready';
    setHidden(area, !shown);
    if (!shown) return;
    const label = st === 'downloading' ? '正在下载更新' : st === 'installing' ? '正在安装，请保持应用运行' : '安装完成，正在重启…';
    setText($('update-progress-label'), label);
    const downloaded = Number(u.downloaded_bytes) || 0;
    const total = typeof u.total_bytes === 'number' && u.total_bytes > 0 ? u.total_bytes : null;
    setText($('update-progress-size'), st === 'downloading'
      ? updateBytes(downloaded) + (total !== null ? ' / ' + updateBytes(total) : '') : '');
    const bar = $('update-progress-bar');
    const fill = $('update-progress-fill');
    /** @type {number|null} */
    let percent = null;
    if (st === 'ready') percent = 100;
    else if (st === 'downloading' && total !== null) percent = Math.min(100, (downloaded / total) * 100);
    bar.classList.toggle('indeterminate', percent === null);
    if (percent === null) {
      fill.style.removeProperty('width');
      bar.removeAttribute('aria-valuenow');
    } else {
      fill.style.width = percent + '%';
      bar.setAttribute('aria-valuenow', String(Math.round(percent)));
    }
    let spoken = label;
    if (st === 'downloading') {
      spoken = total !== null ? '已下载 ' + Math.round(/** @type {number} */ (percent)) + '%' : '已下载 ' + updateBytes(downloaded);
    }
    bar.setAttribute('aria-valuetext', spoken);
  }

  function currentUpdateState() {
    return (state.update && state.update.state) || 'idle';
  }

  /** @param {'check_update'|'install_update'} command */
  async function runUpdateAction(command) {
    state.updateActionBusy = true;
    const version = ++state.updateVersion;
    state.updateError = '';
    renderUpdate();
    try {
      const status = await invoke(command);
      if (state.closed) return;
      if (version === state.updateVersion) applyUpdateStatus(status);
    } catch (err) {
      if (!state.closed && version === state.updateVersion) state.updateError = message(err);
    } finally {
      state.updateActionBusy = false;
      if (!state.closed) {
        renderUpdate();
        scheduleUpdatePoll();
        if (state.serverCheckDue) {
          state.serverCheckDue = false;
          checkForUpdates();
        }
      }
    }
  }

  async function checkForUpdates() {
    if (state.closed || state.updateActionBusy || ACTIVE_UPDATE_STATES.has(currentUpdateState())) return;
    await runUpdateAction('check_update');
  }

  async function installUpdate() {
    if (!updateInstallAllowed()) return;
    if (settingsDialog().open) {
      state.updateError = '请先保存或取消设置，再安装并重启。';
      renderUpdate();
      return;
    }
    await runUpdateAction('install_update');
  }

  async function changeAutoInstall() {
    const sw = $input('update-auto-install');
    const enabled = sw.checked;
    state.autoInstallBusy = true;
    sw.disabled = true;
    try {
      await invoke('set_auto_install_updates', { enabled });
      if (state.closed) return;
      if (state.config) state.config.auto_install_updates = enabled;
      if (state.draft) {
        state.draft.auto_install_updates = enabled;
        $input('settings-auto-install').checked = enabled;
      }
      toast(enabled ? '已开启空闲自动安装更新' : '已关闭自动安装，仍会每天检查更新');
    } catch (err) {
      if (!state.closed) state.updateError = message(err);
    } finally {
      state.autoInstallBusy = false;
      renderUpdate();
    }
  }

  function dismissUpdate() {
    if (updateRequired()) return;
    state.dismissedUpdateVersion = (state.update && state.update.latest_version) || null;
    renderUpdate();
  }

  // ---------------------------------------------------------------------------------------------
  // Events and boot

  /** @param {EventTarget|null} target */
  function inTextField(target) {
    if (!(target instanceof HTMLElement)) return false;
    if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
    if (target instanceof HTMLInputElement) {
      return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(target.type);
    }
    return target.isContentEditable;
  }

  function bindEvents() {
    $('brand-link').addEventListener('click', (event) => {
      event.preventDefault();
      setView('queue');
    });
    $('nav-queue').addEventListener('click', () => setView('queue'));
    $('nav-history').addEventListener('click', () => setView('history'));
    $('manage-projects').addEventListener('click', openSettings);
    $('open-settings').addEventListener('click', openSettings);
    $('open-updates').addEventListener('click', openUpdates);
    $('open-document').addEventListener('click', () => { openDocument(); });
    $('scan-button').addEventListener('click', () => { scan(); });
    $('upload-button').addEventListener('click', () => { upload(); });
    $('setup-action').addEventListener('click', openSettings);
    $('upgrade-open').addEventListener('click', openUpdates);
    $('upgrade-dismiss').addEventListener('click', dismissUpdate);
    $('error-close').addEventListener('click', () => setHidden($('error-banner'), true));
    $('refresh-history').addEventListener('click', () => { loadHistory(); });

    const search = $input('search-input');
    search.addEventListener('input', () => {
      window.clearTimeout(state.searchTimer);
      state.searchTimer = window.setTimeout(() => {
        state.searchTimer = undefined;
        state.query.search = search.value.trim();
        state.query.page = 1;
        loadList();
      }, SEARCH_DELAY_MS);
    });
    const scope = /** @type {HTMLSelectElement} */ ($('scope-filter'));
    scope.addEventListener('change', () => filterScope(scope.value));
    const tabs = $('status-tabs');
    tabs.addEventListener('click', (event) => {
      const tab = event.target instanceof Element ? event.target.closest('[role="tab"]') : null;
      if (tab) filterStatus(tab.getAttribute('data-status') || '');
    });
    tabs.addEventListener('keydown', (event) => tabKeys(event, tabs,
      (tab) => filterStatus(tab.getAttribute('data-status') || '')));
    $input('select-all').addEventListener('change', () => {
      state.selected.clear();
      if ($input('select-all').checked) for (const id of selectableIds()) state.selected.add(id);
      for (const row of $('prompt-list').querySelectorAll('.prompt-row')) {
        const box = /** @type {HTMLInputElement|null} */ (row.querySelector('.row-check'));
        if (box) box.checked = state.selected.has(row.getAttribute('data-id') || '');
      }
      updateSelection();
    });
    $('exclude-selected').addEventListener('click', () => { excludeItems([...state.selected], true); });
    $('prev-page').addEventListener('click', () => {
      if (state.query.page > 1) {
        state.query.page = Math.min(state.query.page, state.page.page) - 1;
        loadList();
      }
    });
    $('next-page').addEventListener('click', () => {
      state.query.page = state.page.page + 1;
      loadList();
    });

    // Settings dialog.
    const dialog = settingsDialog();
    $('settings-close').addEventListener('click', closeSettings);
    $('settings-cancel').addEventListener('click', closeSettings);
    // The save button loses the focus when it is disabled, so Escape may arrive outside the dialog.
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && state.settingsBusy && dialog.open) event.preventDefault();
    }, true);
    dialog.addEventListener('cancel', (event) => {
      if (state.settingsBusy) event.preventDefault();
    });
    dialog.addEventListener('close', onSettingsClosed);
    $('settings-form').addEventListener('submit', (event) => {
      event.preventDefault();
      saveSettings();
    });
    const trackingTabs = /** @type {HTMLElement} */ ($('tab-projects').parentElement);
    $('tab-projects').addEventListener('click', () => showTrackingTab('projects'));
    $('tab-conversations').addEventListener('click', () => showTrackingTab('conversations'));
    trackingTabs.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      event.preventDefault();
      const next = state.trackingTab === 'projects' ? 'conversations' : 'projects';
      showTrackingTab(next);
      $(next === 'projects' ? 'tab-projects' : 'tab-conversations').focus();
    });
    for (const kind of /** @type {Array<'projects'|'conversations'>} */ (['projects', 'conversations'])) {
      $(kind === 'projects' ? 'project-search' : 'conversation-search').addEventListener('input', () => {
        state.pickerPage[kind] = 1;
        renderTrackingPicker(kind);
      });
    }
    $('add-project').addEventListener('click', addProject);
    $('add-conversation').addEventListener('click', addConversation);
    /** @param {string} id @param {() => void} action */
    const onEnter = (id, action) => $(id).addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        action();
      }
    });
    onEnter('project-path', addProject);
    onEnter('conversation-id', addConversation);
    $('discover-projects').addEventListener('click', () => { discoverProjects(); });
    $('discover-conversations').addEventListener('click', () => { discoverConversations(); });
    $('check-server').addEventListener('click', () => { checkServer(); });
    $('open-token-site').addEventListener('click', () => { openDocument(); });

    // Update dialog.
    $('update-close').addEventListener('click', () => updateDialog().close());
    updateDialog().addEventListener('close', scheduleUpdatePoll);
    $('check-updates').addEventListener('click', () => { checkForUpdates(); });
    $('install-update').addEventListener('click', () => { installUpdate(); });
    $('update-open-site').addEventListener('click', () => { openDocument(); });
    $('update-auto-install').addEventListener('change', () => { changeAutoInstall(); });

    document.addEventListener('keydown', (event) => {
      if ((event.ctrlKey || event.metaKey) && event.key === ',') {
        event.preventDefault();
        openSettings();
        return;
      }
      if (event.key === '/' && !event.ctrlKey && !event.metaKey && !event.altKey) {
        if (settingsDialog().open || inTextField(event.target)) return;
        event.preventDefault();
        $input('search-input').focus();
      }
    });
    document.addEventListener('visibilitychange', onVisibilityChange);
    window.addEventListener('pagehide', onUnload);
  }

  async function start() {
    try {
      const answer = await invoke('get_config');
      if (state.closed) return;
      state.config = normalizeConfig(answer);
      renderConfig();
      await loadList();
      await refreshRuntime();
      if (!state.closed) schedulePoll();
    } catch (err) {
      if (state.closed) return;
      showError(err);
      setRuntime('未连接到本机应用', 'warn');
      setText($('list-count'), '本机连接未就绪');
      state.loading = false;
      $('prompt-list').setAttribute('aria-busy', 'false');
      renderSummary();
      updateSelection();
      renderPager();
      $('prompt-list').replaceChildren(emptyState('请通过桌面应用打开', message(err), undefined, undefined, 'document'));
    }
  }

  function boot() {
    placeIcons();
    bindEvents();
    // "⌘ ," is the Mac key; everywhere else (Windows, and this Linux build) the shortcut is Control.
    if (!/Mac|iPhone|iPad/i.test(navigator.platform || navigator.userAgent)) setText($('settings-shortcut'), 'Ctrl ,');
    setHidden($('demo-banner'), !DEMO);
    state.loading = true;
    $('prompt-list').replaceChildren(skeletonList());
    refreshUpdateStatus();
    start();
  }

  boot();
})();
