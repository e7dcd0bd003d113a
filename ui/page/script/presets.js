// The preset browser: the FACTORY and USER lists, the save dialog with its
// replace confirmation, and the notice that shows preset errors. It sends
// preset requests through the bridge and follows the bridge's preset events.
'use strict';

// ===========================================================================
// Preset browser and save dialog
// ===========================================================================

let presetList = [];
let currentPresetName = 'Init';
const collapsedGroups = { FACTORY: false, USER: false };

function presetDropdown() {
    return document.getElementById('preset-dropdown');
}

function setCurrentPresetName(name) {
    currentPresetName = name ? name : 'Init';
    document.getElementById('preset-name').textContent = currentPresetName;
}

function renderPresetGroup(container, key, title, presets, emptyText) {
    const group = document.createElement('div');
    group.className = 'preset-group' + (collapsedGroups[key] ? ' collapsed' : '');
    group.dataset.group = key;

    const header = document.createElement('div');
    header.className = 'preset-group-header';
    const arrow = document.createElement('span');
    arrow.className = 'preset-group-arrow';
    arrow.textContent = '\u25BC';
    const label = document.createElement('span');
    label.className = 'preset-group-title';
    label.textContent = title;
    header.append(arrow, label);
    header.addEventListener('click', (event) => {
        event.stopPropagation();
        collapsedGroups[key] = !collapsedGroups[key];
        group.classList.toggle('collapsed', collapsedGroups[key]);
    });

    const items = document.createElement('div');
    items.className = 'preset-group-items';
    if (presets.length === 0 && emptyText) {
        const empty = document.createElement('div');
        empty.className = 'preset-empty';
        empty.textContent = emptyText;
        items.append(empty);
    }
    presets.forEach((preset) => {
        const item = document.createElement('div');
        item.className = 'preset-item' + (preset.name === currentPresetName ? ' current' : '');
        const name = document.createElement('span');
        name.className = 'preset-item-name';
        name.textContent = preset.name;
        item.append(name);
        if (!preset.is_factory) {
            const remove = document.createElement('button');
            remove.className = 'preset-delete';
            remove.type = 'button';
            remove.textContent = '\u00D7';
            remove.title = 'Delete';
            remove.addEventListener('click', (event) => {
                event.stopPropagation();
                window.deletePreset(preset.name, preset.key);
            });
            item.append(remove);
        }
        item.addEventListener('click', () => {
            window.loadPreset(preset.name, Boolean(preset.is_factory), preset.is_factory ? undefined : preset.key);
            presetDropdown().classList.remove('open');
        });
        items.append(item);
    });

    group.append(header, items);
    container.append(group);
}

function renderPresetList() {
    const container = document.getElementById('preset-list');
    container.textContent = '';
    const valid = presetList.filter((p) => p && typeof p.name === 'string');
    const factory = valid.filter((p) => p.is_factory);
    const user = valid.filter((p) => !p.is_factory);
    if (factory.length > 0) {
        renderPresetGroup(container, 'FACTORY', 'FACTORY', factory, null);
    }
    renderPresetGroup(container, 'USER', user.length > 0 ? 'USER (' + user.length + ')' : 'USER',
        user, 'No user presets yet');
}

const SAVE_OUTLINE_ERROR = '2px solid #a04040';
const SAVE_OUTLINE_MS = 800;
let saveOutlineTimer = null;

// Characters that show nothing: the plug-in refuses a name made only of
// these (White_Space, Default_Ignorable_Code_Point, controls), so the page
// refuses it before sending.
const INVISIBLE_NAME = /^[\p{White_Space}\p{Default_Ignorable_Code_Point}\p{Cc}]*$/u;
// Trimmed at both ends: JavaScript's white space plus NEL (U+0085), which
// String.prototype.trim keeps although it is Unicode White_Space.
const NAME_EDGE_SPACE = /^[\s\u0085]+|[\s\u0085]+$/g;

function trimPresetName(text) {
    return text.replace(NAME_EDGE_SPACE, '');
}

function isBlankPresetName(name) {
    return INVISIBLE_NAME.test(name);
}

// The save dialog is in one of three states: 'edit' (typing a name),
// 'saving' (sent; the dialog waits for the plug-in's answer and claims
// nothing before "preset_saved") and 'confirm' (the name's file exists:
// Replace sends the save again with overwrite).
let saveState = 'edit';
let pendingSaveName = null;

function saveDialogOpen() {
    return document.getElementById('save-dialog').classList.contains('open');
}

function setSaveState(state, statusText, isError) {
    saveState = state;
    document.getElementById('save-dialog').dataset.state = state;
    const status = document.getElementById('save-status');
    status.textContent = statusText || '';
    status.classList.toggle('error', Boolean(isError));
    const confirmButton = document.getElementById('save-confirm');
    confirmButton.textContent = state === 'confirm' ? 'Replace' : 'Save';
    confirmButton.disabled = state === 'saving';
    document.getElementById('save-name').readOnly = state === 'saving';
}

function openSaveDialog() {
    presetDropdown().classList.remove('open');
    const input = document.getElementById('save-name');
    input.value = currentPresetName === 'Init' ? '' : currentPresetName;
    pendingSaveName = null;
    setSaveState('edit');
    document.getElementById('save-dialog').classList.add('open');
    input.focus();
    input.select();
}

function closeSaveDialog() {
    pendingSaveName = null;
    setSaveState('edit');
    document.getElementById('save-dialog').classList.remove('open');
}

// Cancel and Escape: a replace question goes back to editing the name;
// otherwise the dialog closes (a save still under way then finishes
// unseen: its answer only updates the current name or shows a notice).
function cancelSave() {
    if (saveState === 'confirm') {
        pendingSaveName = null;
        setSaveState('edit');
        document.getElementById('save-name').focus();
        return;
    }
    closeSaveDialog();
}

function confirmSave() {
    if (saveState === 'saving') {
        return;
    }
    if (saveState === 'confirm' && pendingSaveName !== null) {
        window.savePreset(pendingSaveName, true);
        setSaveState('saving', 'Saving\u2026');
        return;
    }
    const input = document.getElementById('save-name');
    const name = trimPresetName(input.value);
    if (isBlankPresetName(name)) {
        input.style.outline = SAVE_OUTLINE_ERROR;
        clearTimeout(saveOutlineTimer);
        saveOutlineTimer = setTimeout(() => { input.style.outline = ''; }, SAVE_OUTLINE_MS);
        setSaveState('edit', 'Type a name with at least one visible character', true);
        return;
    }
    pendingSaveName = name;
    window.savePreset(name);
    setSaveState('saving', 'Saving\u2026');
}

// Short notice under the header for preset errors: every "preset_error"
// text is shown here, and stays until clicked or NOTICE_MS later.
const NOTICE_MS = 6000;
let noticeTimer = null;

function showPresetNotice(text) {
    const notice = document.getElementById('preset-notice');
    notice.textContent = text;
    notice.classList.add('open');
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(hidePresetNotice, NOTICE_MS);
}

function hidePresetNotice() {
    clearTimeout(noticeTimer);
    noticeTimer = null;
    document.getElementById('preset-notice').classList.remove('open');
}

function buildPresetBrowser() {
    const selector = document.getElementById('preset-selector');
    const dropdown = presetDropdown();
    selector.addEventListener('click', () => dropdown.classList.toggle('open'));
    document.addEventListener('click', (event) => {
        if (!selector.contains(event.target) && !dropdown.contains(event.target)) {
            dropdown.classList.remove('open');
        }
    });
    document.getElementById('preset-save-as').addEventListener('click', openSaveDialog);
    document.getElementById('save-cancel').addEventListener('click', cancelSave);
    document.getElementById('save-confirm').addEventListener('click', confirmSave);
    const nameInput = document.getElementById('save-name');
    nameInput.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
            event.preventDefault();
            confirmSave();
        } else if (event.key === 'Escape') {
            event.preventDefault();
            cancelSave();
        }
    });
    // A changed name is a new question: leave a replace prompt or an error.
    nameInput.addEventListener('input', () => {
        if (saveState !== 'saving') {
            pendingSaveName = null;
            setSaveState('edit');
        }
    });
    document.getElementById('preset-notice').addEventListener('click', hidePresetNotice);
    renderPresetList();
}

window.addEventListener('presetsloaded', (event) => {
    presetList = Array.isArray(event.detail) ? event.detail : [];
    renderPresetList();
});

window.addEventListener('presetloaded', (event) => {
    setCurrentPresetName(event.detail.name);
    renderPresetList();
});

window.addEventListener('presetsaved', (event) => {
    setCurrentPresetName(event.detail.name);
    // Only now is the save done: the dialog waiting for it closes.
    if (saveDialogOpen() && saveState === 'saving' && event.detail.name === pendingSaveName) {
        closeSaveDialog();
    }
});

window.addEventListener('presetexists', (event) => {
    const existing = event.detail.name;
    if (saveDialogOpen() && saveState === 'saving' && pendingSaveName !== null) {
        setSaveState('confirm', 'A preset named “' + existing + '” already exists. Replace it?');
        document.getElementById('save-confirm').focus();
    } else {
        showPresetNotice('Not saved: preset “' + existing + '” already exists');
    }
});

window.addEventListener('presetdeleted', (event) => {
    if (event.detail.name === currentPresetName) {
        setCurrentPresetName('Init');
    }
    window.requestPresets();
});

window.addEventListener('preseterror', (event) => {
    const message = String(event.detail.message);
    console.error('Preset error:', message);
    showPresetNotice(message);
    // A save waiting for its answer failed: say so in the dialog, which stays
    // open for another try.
    if (saveDialogOpen() && saveState === 'saving') {
        pendingSaveName = null;
        setSaveState('edit', message, true);
    }
});
